#pragma once

#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/RingQueuePush.h"
#include "remote/RpcAnswerStamp.h"
#include "remote/RpcResponseRoute.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ka::ipc {

// The part of an RPC method client that a call keeps alive while it runs: the target's
// address (which the client's queues refer to), the client's identity on its response
// route and its last error. A call holds a share, so a client destroyed while one of its
// calls waits (the call then fails) leaves the call nothing dangling.
class RpcClientCore {
public:
    static constexpr const char* kQueueFullText = "rpc: request queue full (or payload too large)";
    static constexpr const char* kTimeoutText = "rpc: timeout";
    static constexpr const char* kStampTooLargeText = "rpc: request too large to carry the caller stamp";
    static constexpr const char* kNoServerText = "rpc: no server (the procedure has no request queue)";
    static constexpr const char* kQueueDamagedText =
        "rpc: request queue damaged by another process (opened anew for the next call)";
    // The longest wait a limit can ask for, in microseconds.
    static constexpr std::int64_t kMaxWaitUs = 2147483647;

    // What a client's last concluded call came to.
    struct Outcome {
        // Its place among the concluded calls of every client of the process, from 1;
        // 0 while this client has concluded none.
        std::uint64_t sequence = 0;
        // The server answered it, with its value or an error of its own; false for a call
        // that reached its limit or could not be queued.
        bool answered = false;
        // The process that answered it, when the answer said so (RpcAnswerStamp).
        std::optional<RpcAnswerStamp> answerer;
        // It reached its limit with its request still in the queue, and took the request
        // back unread: no server ever runs it. False for a request a server took, which
        // may still be run, and answered late.
        bool takenBack = false;
    };

    // Pushes the request of one call with the id given.
    using Push = std::function<RingQueuePush(std::uint64_t callId)>;
    // Takes back the request of a call that timed out, if no server has taken it yet;
    // true when it was still in the queue.
    using Withdraw = std::function<bool(std::uint64_t callId)>;

    RpcClientCore(const KaString& domain, const KaString& objectPath, const KaString& method,
                  const KaString& callerTag);
    virtual ~RpcClientCore() = default;

    RpcClientCore(const RpcClientCore&) = delete;
    RpcClientCore& operator=(const RpcClientCore&) = delete;

    // One call: takes an id, pushes, waits and returns the answer's value, or false with
    // the last error set. A pool fiber of this thread's application parks; any other
    // caller polls the process's deliveries every millisecond. A call that times out
    // withdraws its request, so that a server stopped or replaced never runs it later.
    // With the digest of the request pushed (RpcRequestDigest), an answer that names
    // another request does not end the call.
    bool invoke(const Push& push, int timeoutMs, const Withdraw& withdraw = {},
                std::optional<std::uint64_t> requestDigest = std::nullopt);

    // Fails this client's calls waiting now, and every later one at once and unsent, with
    // "rpc: timeout", as if each had reached its limit: for an owner that is ending and
    // will not wait for answers. Once called, it stays so.
    void abandonCalls();

    // Ends a call unsent because nothing serves the procedure (its request queue does not
    // exist, and a client never makes it): false, with kNoServerText, counted unanswered.
    bool failNoServer();
    // Ends a call unsent because its request queue could not be opened: false, with the
    // reason as the last error, counted unanswered.
    bool failUnsent(const KaString& reason);

    // Tells handler of the answers that come after their call was given up (a limit
    // passed, or abandonCalls), on the thread that delivers them; replaces the one before.
    void onLateAnswer(RpcResponseRoute::LateAnswer handler);

    KaString lastError() const;
    void setLastError_(const KaString& text) const;
    // A call abandoned unsent (abandonCalls) leaves the outcome as it was: nothing was asked.
    Outcome lastOutcome() const;

    const Registry& registry() const { return registry_; }
    const KaString& method() const { return method_; }
    const KaString& callerTag() const { return callerTag_; }
    std::uint32_t callerPid() const { return callerPid_; }
    const std::shared_ptr<RpcResponseRoute>& route() const { return route_; }
    std::uint64_t routeToken() const { return routeToken_; }

    // Joins the response route; the restart action runs when the route starts afresh.
    void joinRoute_(const KaString& responseQueueName, const std::function<void()>& onRestart);
    // Leaves the route: this client's waiting calls fail and wake. Once only.
    void leaveRoute_();

    // The wait limit in microseconds: milliseconds x 1000 in 64 bits, at most kMaxWaitUs;
    // 0 for no limit (a limit of 0 or less).
    static std::int64_t waitLimitUs(int timeoutMs);

private:
    RingQueuePush pushAcrossDamage_(const Push& push, std::uint64_t id, std::int64_t limitUs);
    void waitParked_(RpcCallState& state, std::uint64_t id, std::int64_t limitUs);
    void waitPolling_(const RpcCallState& state, std::int64_t limitUs);
    void noteOutcome_(bool answered, const std::optional<RpcAnswerStamp>& answerer = std::nullopt,
                      bool takenBack = false);
    // The first call of a client clears what dead callers left in the domain.
    void purgeDeadQueuesOnce_();

    Registry registry_;
    KaString method_;
    KaString callerTag_;
    std::uint32_t callerPid_;
    std::shared_ptr<RpcResponseRoute> route_;
    std::uint64_t routeToken_ = 0;
    std::once_flag left_;
    std::atomic<bool> purgeDone_{false};
    std::atomic<bool> abandoned_{false};
    mutable std::mutex mutex_;
    mutable KaString lastError_;
    Outcome lastOutcome_;
};

} // namespace ka::ipc
