#pragma once

#include "remote/RpcResponseRoute.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <utility>

namespace ka::ipc {

// The time limits of parked RPC calls, kept by one process-wide thread rather than by a
// loop timer per call: a call arms its limit before it parks and cancels it when it ends,
// and the thread expires the calls whose limit passed (which fails and wakes them). The
// thread sleeps until the earliest limit and is woken only when a new limit comes earlier
// than that, so back-to-back calls cost it nothing.
class RpcDeadlines {
public:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    static RpcDeadlines& instance();

    // Expires call `id` of the route at `due` unless cancelled first.
    Key arm(Clock::time_point due, std::shared_ptr<RpcResponseRoute> route, std::uint64_t id);
    // Forgets a limit; nothing when it already fired.
    void cancel(const Key& key);

    std::size_t armedCount();

private:
    struct Entry {
        std::shared_ptr<RpcResponseRoute> route;
        std::uint64_t id = 0;
    };

    RpcDeadlines() = default;
    void run_();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Entry> entries_;
    std::uint64_t nextSequence_ = 1;
    // What the thread sleeps until; the far future while it has nothing to wait for.
    Clock::time_point sleepingUntil_ = Clock::time_point::max();
    // The process whose thread keeps the limits: a forked child starts its own.
    pid_t threadPid_ = 0;
};

} // namespace ka::ipc
