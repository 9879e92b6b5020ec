#pragma once

// Whether the agent took a sign-in request whose call ended without an answer. Shortly
// before the call's time limit the request is taken back from the agent's queue when it
// still waits there: one that is gone by then the agent has, and its outcome will come as
// the agent's sign-in state, however late. A request taken back the agent never reads.
// GUI thread only.

#include "core/types/KaString.h"
#include "remote/RpcRequestTicket.h"

#include <memory>

// How long the agent has to take a sign-in request from its queue: less than the call's
// 2 s, so that the look comes before the call gives up and takes the request back itself.
inline constexpr int kNeritVpnSignInTakeLimitMs = 1500;

class NeritVpnConsoleSignInTaken : public std::enable_shared_from_this<NeritVpnConsoleSignInTaken> {
public:
    // The request was queued with this ticket: the look is made kNeritVpnSignInTakeLimitMs
    // later, unless the call has ended by then.
    void watch(const KaString& domain, const ka::ipc::RpcRequestTicket& ticket);
    // The call has returned.
    void callEnded() { callEnded_ = true; }
    // The look was made while the call waited, and the request was no longer in the queue.
    bool byAgent() const { return looked_ && !takenBack_; }

private:
    bool callEnded_ = false;
    bool looked_ = false;
    bool takenBack_ = false;
};
