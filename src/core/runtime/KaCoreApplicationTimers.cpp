#include "core/runtime/KaCoreApplication.h"

#include <algorithm>
#include <chrono>
#include <limits>

// A loop timer record. It is shared by the timer table and by every dispatch task
// that carries it, so a timer removed while its dispatch is queued, while its
// callback runs or while that callback's fiber is parked lives until the last of
// them lets go; the callback never runs after removal has been seen.
struct KaCoreApplication::LoopTimer_ {
    Task callback;
    int intervalUs = 0;
    bool singleShot = false;
    KaFiberLane lane = KaFiberLane::Normal;
    bool pending = false; // guarded by the event mutex, like the fields below
    bool removed = false;
    std::int64_t lastFireNs = 0;
};

namespace {

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int KaCoreApplication::addTimer(Task callback, int intervalUs, bool singleShot, KaFiberLane lane) {
    auto timer = std::make_shared<LoopTimer_>();
    timer->callback = std::move(callback);
    timer->intervalUs = intervalUs;
    timer->singleShot = singleShot;
    timer->lane = lane;
    timer->lastFireNs = steadyNowNs();
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        id = nextTimerId_++;
        timers_[id] = std::move(timer);
        publishQueueSizesLocked_();
    }
    wakeUp();
    return id;
}

void KaCoreApplication::removeTimer(int id) {
    std::shared_ptr<LoopTimer_> removed = takeTimer_(id); // released after the event mutex
    wakeUp();
}

std::shared_ptr<KaCoreApplication::LoopTimer_> KaCoreApplication::takeTimer_(int id) {
    std::shared_ptr<LoopTimer_> removed;
    std::lock_guard<std::mutex> lock(eventMutex_);
    auto found = timers_.find(id);
    if (found != timers_.end()) {
        removed = std::move(found->second);
        timers_.erase(found);
        publishQueueSizesLocked_();
        if (removed)
            removed->removed = true;
    }
    return removed;
}

int KaCoreApplication::timerCount() const {
    std::lock_guard<std::mutex> lock(eventMutex_);
    return static_cast<int>(timers_.size());
}

KaCoreApplication::Task KaCoreApplication::makeTimerDispatch_(const std::shared_ptr<LoopTimer_>& timer) {
    ProfilerSessionList sessions;
    if (hasProfilerSessions_.load(std::memory_order_relaxed))
        sessions = autoRuntimeProfilerSessionsSnapshot_();
    return [this, timer, sessions = std::move(sessions)]() {
        if (!sessions.empty()) {
            bindTelemetrySessionsToCurrentThread_();
            bindProfilerSessionsToCurrentThread_(sessions);
        }
        MultiRuntimeScopedSpan_ span(sessions, KaRuntimeTimingKind::Timer, "timer", timer->lane, true);
        {
            std::lock_guard<std::mutex> lock(eventMutex_);
            timer->pending = false;
            if (timer->removed)
                return;
            timer->lastFireNs = steadyNowNs();
        }
        timer->callback();
    };
}

int KaCoreApplication::processTimers() {
    struct Due {
        int id;
        std::shared_ptr<LoopTimer_> timer;
    };
    std::vector<Due> due;
    if (registeredTimers_.load(std::memory_order_acquire) == 0)
        return kNoTimerDelay; // a timer added just now wakes the loop for the next pass
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        if (timers_.empty())
            return kNoTimerDelay;
        const std::int64_t nowNs = steadyNowNs();
        for (auto it = timers_.begin(); it != timers_.end();) {
            const std::shared_ptr<LoopTimer_>& timer = it->second;
            if (!timer) {
                ++it;
                continue;
            }
            const std::int64_t elapsedUs = (nowNs - timer->lastFireNs) / 1000;
            if (elapsedUs >= timer->intervalUs && !timer->pending) {
                timer->pending = true;
                due.push_back(Due{it->first, timer});
                if (timer->singleShot) {
                    it = timers_.erase(it);
                    continue;
                }
            }
            ++it;
        }
        publishQueueSizesLocked_();
    }

    for (const Due& item : due) {
        if (!postEventOnLaneImpl_(makeTimerDispatch_(item.timer), item.timer->lane, false)) {
            // Saturated: the timer is due again at the next pass.
            std::lock_guard<std::mutex> lock(eventMutex_);
            item.timer->pending = false;
            if (item.timer->singleShot) {
                timers_[item.id] = item.timer;
                publishQueueSizesLocked_();
            }
        }
    }

    std::int64_t nearestUs = kNoTimerDelay;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        const std::int64_t nowNs = steadyNowNs();
        for (const auto& entry : timers_) {
            if (!entry.second)
                continue;
            const std::int64_t elapsedUs = (nowNs - entry.second->lastFireNs) / 1000;
            const std::int64_t remainingUs = std::max<std::int64_t>(0, entry.second->intervalUs - elapsedUs);
            // A timer due at the very end of the range must not read as "no timer", or the
            // loop would wait without a limit and never fire it.
            nearestUs = std::min(nearestUs, std::min<std::int64_t>(remainingUs, kNoTimerDelay - 1));
        }
    }
    return static_cast<int>(nearestUs);
}
