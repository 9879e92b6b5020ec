#pragma once

// Takes a request of this console's back from one of the agent's request queues while no
// server has taken it: a sign-in that waited too long, or a filter key that would stand
// before a sign-in.

#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmObjectAbsent.h"
#include "remote/RpcCapacity.h"
#include "remote/RpcRequestTicket.h"

#include <cstring>

// Client is the procedure's RpcMethodClient type (its queue's element type must match).
// True when the request still waited there; false when a server took it, or the queue
// cannot be opened (no queue, or not one this request went into).
template <typename Client>
bool neritVpnConsoleWithdrawWaiting(const KaString& domain, const KaString& objectPath, const KaString& method,
                                    const ka::ipc::RpcRequestTicket& ticket) {
    // A request's encoding starts with its call id and caller pid and ends with the stamp.
    unsigned char prefix[sizeof(ticket.callId) + sizeof(ticket.callerPid)];
    std::memcpy(prefix, &ticket.callId, sizeof(ticket.callId));
    std::memcpy(prefix + sizeof(ticket.callId), &ticket.callerPid, sizeof(ticket.callerPid));
    const auto stamp = ticket.stamp.encode();
    const ka::ipc::Registry registry(domain, objectPath);
    try {
        return ka::ipc::withRpcQueueSlots([&](auto slots) {
            const typename Client::template RequestQueue<decltype(slots)::value> queue(
                registry, ka::ipc::rpcRequestQueueName(method), ka::ipc::ExistingOnly{});
            return queue.withdraw(prefix, sizeof(prefix), stamp.data(), stamp.size());
        });
    } catch (...) {
        return false;
    }
}
