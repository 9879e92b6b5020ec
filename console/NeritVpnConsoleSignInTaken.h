#pragma once

// Whether the agent took a sign-in request, and when one that still waits in the agent's
// queue is taken back. The request waits there, password and all, while the agent works
// through its requests: others may stand before it. A look every kNeritVpnSignInLookMs
// reads what the agent does; the request is taken back once the agent has shown no work
// for kNeritVpnSignInStallMs, and at the latest kNeritVpnSignInQueueLimitMs after the
// push, which bounds how long the password waits in a queue other accounts may read. The
// take-back is also the look that tells whether the agent has the request: one gone from
// the queue by then the agent has, and its outcome will come as the agent's sign-in state,
// however late. A request taken back the agent never reads. One the agent is seen to take
// (the sign-in queue's taken count reaches what was queued by the first look) needs no
// take-back: once it has waited kNeritVpnSignInStallMs it is the agent's, slow to answer.
// GUI thread only.

#include "remote/RpcRequestTicket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class NeritVpnAgentProxy;

// How long the agent may show no work before a sign-in waiting in its queue is taken back.
inline constexpr int kNeritVpnSignInStallMs = 1500;
// The longest a sign-in waits in the agent's queue, however busy the agent is.
inline constexpr int kNeritVpnSignInQueueLimitMs = 10000;
// The sign-in call's own limit: past the last look, so that the look always comes first and
// tells whether the agent had the request.
inline constexpr int kNeritVpnSignInCallLimitMs = kNeritVpnSignInQueueLimitMs + 500;
// The pause between two looks.
inline constexpr int kNeritVpnSignInLookMs = 250;

// What the console sees of the agent's work at one look.
struct NeritVpnSignInAgentWork {
    // Moves whenever the agent takes a request from any of its queues (whoever sent it) or
    // answers this console.
    std::uint64_t progress = 0;
    // A request of this console's before the agent's has not been answered yet: the agent
    // is working on it, or has it still to do.
    bool ownRequestOpen = false;
    // The sign-in queue's counts of requests queued and taken in its life.
    std::uint64_t signInsQueued = 0;
    std::uint64_t signInsTaken = 0;
};

// What the agent's queues tell of its work: how many requests it has taken from all of them
// (summed: it moves while the agent works through them) and the sign-in queue's counts.
NeritVpnSignInAgentWork neritVpnConsoleAgentQueuesWork(const NeritVpnAgentProxy& proxy);

enum class NeritVpnSignInLook {
    // The request may wait: the agent has not had it long.
    Wait,
    // The request waits on an agent busy with other requests (the window says so).
    WaitOnBusyAgent,
    // Take the request back now, when it still waits: the agent shows no work, or the
    // request has waited as long as it may.
    TakeBack,
};

// The decision at one look: sincePushMs since the request was queued, sinceWorkMs since
// the agent last showed work (or since the push, whichever came later).
NeritVpnSignInLook neritVpnConsoleSignInLook(int sincePushMs, int sinceWorkMs, bool ownRequestOpen);

class NeritVpnConsoleSignInTaken : public std::enable_shared_from_this<NeritVpnConsoleSignInTaken> {
public:
    // Takes the request back; true when it still waited in the queue.
    using TakeBack = std::function<bool()>;
    using WorkProbe = std::function<NeritVpnSignInAgentWork()>;

    // The request is about to be queued: the looks begin, until the call ends or the look
    // that takes the request back is made.
    void watch(TakeBack takeBack, WorkProbe probe);
    // The call has returned.
    void callEnded();
    // The look that takes the request back was made while the call waited, and the request
    // was no longer in the queue.
    bool byAgent() const { return decided_ && !takenBack_; }
    // That look took the request back.
    bool takenBack() const { return decided_ && takenBack_; }

    // Told once when the request starts to wait on a busy agent.
    std::function<void()> waitsOnBusyAgent;
    // Told once when the looks end while the call still waits: the agent has the request
    // (true), or it was taken back (false).
    std::function<void(bool byAgent)> decided;

private:
    using Clock = std::chrono::steady_clock;
    void look_();
    void scheduleLook_();

    TakeBack takeBack_;
    WorkProbe probe_;
    Clock::time_point pushed_{};
    Clock::time_point lastWork_{};
    std::uint64_t progress_ = 0;
    // The sign-in queue's queued count at the first look, when this request is in it.
    std::uint64_t queuedMark_ = 0;
    bool callEnded_ = false;
    bool decided_ = false;
    bool takenBack_ = false;
    bool busySaid_ = false;
};
