#pragma once

#include "core/types/KaString.h"
#include "remote/RpcAnswerStamp.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace ka::ipc {

// The outcome of one RPC call, shared by the waiting caller and whoever ends the call
// (the answer, the time limit or the client's destructor). Never on a fiber stack: a
// pool shut down while the call waits frees that stack without unwinding it.
struct RpcCallState {
    // Cleared by whoever ends the call, before that side wakes the parked fiber.
    std::atomic<bool> waiting{true};
    // The yield id a parked caller waits under; 0 for a polling caller.
    int yieldId = 0;
    // Written under the route's mutex before `waiting` is cleared.
    bool answered = false;
    bool ok = false;
    KaString error;
    bool value = false;
    // The process that answered, when its answer said so.
    std::optional<RpcAnswerStamp> answerer;
    // The digest of the request sent (RpcRequestDigest), set before it is sent: an answer
    // that carries another one answers a request someone else sent in this caller's name.
    std::optional<std::uint64_t> requestDigest;
};

} // namespace ka::ipc
