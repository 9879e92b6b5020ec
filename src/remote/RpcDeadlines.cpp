/*
 * Expires RPC calls at their time limits from one detached thread per process. Callers arm and
 * cancel entries in a map ordered by due time; the thread takes out the due ones and ends their
 * calls through the route.
 */
#include "remote/RpcDeadlines.h"

#include <thread>
#include <unistd.h>
#include <vector>

namespace ka::ipc {

RpcDeadlines& RpcDeadlines::instance() {
    // Never destroyed: its thread sleeps on it until the process ends.
    static auto* deadlines = new RpcDeadlines;
    return *deadlines;
}

RpcDeadlines::Key RpcDeadlines::arm(Clock::time_point due, std::shared_ptr<RpcResponseRoute> route, std::uint64_t id) {
    std::unique_lock lock(mutex_);
    // A forked child inherits the object but not the thread, so a changed pid starts a new one.
    if (threadPid_ != getpid()) {
        std::thread([this] { run_(); }).detach();
        threadPid_ = getpid();
    }
    // The sequence number keeps calls due at the same instant apart.
    const Key key{due, nextSequence_++};
    entries_.emplace(key, Entry{std::move(route), id});
    // While the thread is awake sleepingUntil_ is the minimum, so nothing is notified; it looks at
    // the map again before it sleeps.
    const bool earlier = due < sleepingUntil_;
    lock.unlock();
    if (earlier)
        wake_.notify_one();
    return key;
}

void RpcDeadlines::cancel(const Key& key) {
    std::lock_guard lock(mutex_);
    // An entry the thread has already taken out is no longer here, so its expiry may still run
    // after this returns.
    entries_.erase(key);
}

std::size_t RpcDeadlines::armedCount() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void RpcDeadlines::run_() {
    std::vector<Entry> due;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        while (!entries_.empty() && entries_.begin()->first.first <= now) {
            due.push_back(std::move(entries_.begin()->second));
            entries_.erase(entries_.begin());
        }
        if (!due.empty()) {
            lock.unlock();
            // Expiring takes the route's lock and wakes the call's fiber.
            for (const Entry& entry : due)
                entry.route->expire(entry.id);
            due.clear();
            lock.lock();
            // Entries may have changed while the lock was released, so the map is read again
            // before sleeping.
            continue;
        }
        sleepingUntil_ = entries_.empty() ? Clock::time_point::max() : entries_.begin()->first.first;
        if (entries_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, sleepingUntil_);
        sleepingUntil_ = Clock::time_point::min();
    }
}

} // namespace ka::ipc
