#include "core/runtime/KaCoreApplication.h"

#include "core/object/KaCallRecordPool.h"

#include "core/runtime/KaEventFd.h"
#include "core/types/KaDebugMessage.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr const char* kCategory = "ka.core.runtime.kacoreapplication";
constexpr int kAwake = 0;
constexpr int kSleeping = 1;
constexpr int kNotified = 2;
constexpr std::int64_t kWindowNs = 1000000000;
constexpr std::int64_t kBucketNs = 10000000;
constexpr std::int64_t kSpinBeforeSleepNs = 20000;
constexpr int kWaitSliceUs = 100000;
// A yield back later than this ran another thread in between.
constexpr std::int64_t kLateYieldNs = 50000;

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---- Posting ---------------------------------------------------------------------------

void KaCoreApplication::postEvent(Task task) {
    postEventOnLaneImpl_(std::move(task), KaFiberLane::Normal, true);
}

bool KaCoreApplication::postEssentialEvent(Task task) {
    return postEventOnLaneKeepingRefused_(task, KaFiberLane::Normal, true, false);
}

void KaCoreApplication::postEventOnLane(Task task, KaFiberLane lane) {
    postEventOnLaneImpl_(std::move(task), lane, true);
}

bool KaCoreApplication::postEventOnLaneImpl_(Task task, KaFiberLane lane, bool profile) {
    return postEventOnLaneKeepingRefused_(task, lane, profile); // a refused task dies here, outside the pool lock
}

bool KaCoreApplication::postEventOnLaneKeepingRefused_(Task& task, KaFiberLane lane, bool profile, bool bounded) {
    struct InFlight {
        std::atomic<int>& count;
        explicit InFlight(std::atomic<int>& counter) : count(counter) { count.fetch_add(1); }
        ~InFlight() { count.fetch_sub(1); }
    } inFlight(postsInFlight_);
    return enqueuePost_(task, lane, profile, bounded);
}

bool KaCoreApplication::postEventThroughGate_(Task& task) {
    // Not counted in flight here: the gate closes, waiting for the posts inside it,
    // before this application's destruction begins.
    return enqueuePost_(task, KaFiberLane::Normal, true, true);
}

bool KaCoreApplication::enqueuePost_(Task& task, KaFiberLane lane, bool profile, bool bounded) {
    if (profile && hasProfilerSessions_.load(std::memory_order_relaxed))
        task = wrapProfiledTask_(std::move(task), lane);
    fiberPool_.ensureWarmInitialized();
    if (!fiberPool_.enqueueTask(task, lane, bounded)) {
        // A flood would write a line per refusal: the burst is told in a few.
        if (const std::string line = refusalLog_.refused(static_cast<int>(lane), steadyNowNs() / 1000000);
            !line.empty()) {
            KA_LOG_WARNING(kCategory) << line;
        }
        return false;
    }
    if (refusalLog_.burstOpen()) {
        if (const std::string line = refusalLog_.accepted(steadyNowNs() / 1000000); !line.empty()) {
            KA_LOG_WARNING(kCategory) << line;
        }
    }
    wakeUp();
    return true;
}

KaCoreApplication::Task KaCoreApplication::wrapProfiledTask_(Task task, KaFiberLane lane) {
    ProfilerSessionList sessions = autoRuntimeProfilerSessionsSnapshot_();
    if (sessions.empty())
        return task;
    return [this, sessions = std::move(sessions), task = std::move(task), lane]() {
        bindTelemetrySessionsToCurrentThread_();
        bindProfilerSessionsToCurrentThread_(sessions);
        MultiRuntimeScopedSpan_ span(sessions, KaRuntimeTimingKind::PostedEvent, "posted_event", lane, true);
        task();
    };
}

// ---- The turn --------------------------------------------------------------------------

bool KaCoreApplication::runFiberPoolWork_() {
    profilerSessionsForCurrentThread_();
    return fiberPool_.runNextWorkItem();
}

bool KaCoreApplication::shouldStopWaiting_() const {
    return !running_.load() || terminateRequested() || hasObjectEventsLocked_(ObjectEventQueue_::High) ||
           hasObjectEventsLocked_(ObjectEventQueue_::Normal) || !timers_.empty() || fiberPool_.hasWork();
}

int KaCoreApplication::processEvent(bool waitForWork) {
    return processEventOfExec_(waitForWork, false);
}

int KaCoreApplication::processRemainingEvent() {
    return runTurn_(false, false);
}

int KaCoreApplication::processEventOfExec_(bool waitForWork, bool execTurn) {
    if (terminateRequested()) {
        stopAllLoops_();
        if (!running_.load())
            return 0;
    }
    return runTurn_(waitForWork, execTurn);
}

bool KaCoreApplication::turnGoesOn_(void* context) {
    auto* application = static_cast<KaCoreApplication*>(context);
    return application->execTurn_ && application->running_.load(std::memory_order_relaxed) && !terminateRequested() &&
           !application->objectEventsQueued_() && application->registeredTimers_.load(std::memory_order_acquire) == 0 &&
           !application->watchdogActive_.load(std::memory_order_relaxed) &&
           !application->hasProfilerSessions_.load(std::memory_order_relaxed) &&
           !application->hasTelemetrySessions_.load(std::memory_order_relaxed);
}

// A turn of exec without a time limit may run several posted tasks in a row on one
// fiber, where the following turns would have done nothing but dispatch them in the
// same order (see turnGoesOn_). Any other turn, also one nested in a task of such a
// turn, stays one unit of work.
int KaCoreApplication::runTurn_(bool waitForWork, bool execTurn) {
    struct TurnKind {
        bool& flag;
        bool saved;
        TurnKind(bool& cell, bool exec) : flag(cell), saved(cell) { flag = exec; }
        ~TurnKind() { flag = saved; }
        TurnKind(const TurnKind&) = delete;
        TurnKind& operator=(const TurnKind&) = delete;
    } kind(execTurn_, execTurn);
    std::unique_lock<std::mutex> lock(eventMutex_, std::defer_lock);
    if (waitForWork) {
        // Besides the four work conditions, a stopped loop or a terminate request ends
        // the wait, so a quit cannot leave this call blocked for good. The wait is the
        // loop's own: whoever adds work or stops the loop wakes it (wakeUp), and the
        // readiness of watched descriptors reaches it directly; it is sliced as before.
        lock.lock();
        while (!shouldStopWaiting_()) {
            lock.unlock();
            waitForWork_(kWaitSliceUs);
            lock.lock();
        }
        lock.unlock();
    }

    // The event mutex is taken only when object events are queued: the lanes and the
    // timer table are looked at through their own counters.
    if (fiberPool_.hasWorkOnLane(KaFiberLane::Urgent) && runFiberPoolWork_())
        return 0;

    if (objectEventsQueued_()) {
        lock.lock();
        if (deliverNextObjectEvent_(lock, ObjectEventQueue_::High))
            return 0;
        lock.unlock();
    }

    const int timerDelay = processTimers();
    if (runFiberPoolWork_())
        return 0;

    if (fiberPool_.hasWorkOnLanes1To3() && runFiberPoolWork_())
        return 0;

    if (objectEventsQueued_()) {
        lock.lock();
        if (deliverNextObjectEvent_(lock, ObjectEventQueue_::Normal))
            return 0;
        const bool objectEventsLeft =
            hasObjectEventsLocked_(ObjectEventQueue_::High) || hasObjectEventsLocked_(ObjectEventQueue_::Normal);
        lock.unlock();
        if (objectEventsLeft)
            return 0;
    }
    if (objectEventsQueued_() || fiberPool_.hasWork())
        return 0;
    return timerDelay == kNoTimerDelay ? -1 : timerDelay;
}

bool KaCoreApplication::objectEventsQueued_() const {
    return queuedObjectEvents_.load(std::memory_order_acquire) != 0;
}

// ---- The loop --------------------------------------------------------------------------

int KaCoreApplication::exec(int limitUs) {
    profilerSessionsForCurrentThread_();
    const std::int64_t startNs = steadyNowNs();
    std::int64_t previousEndNs = startNs;
    while (running_.load()) {
        lastBusyUs_.store(0);
        const std::int64_t turnStartNs = steadyNowNs();
        const int hint = processEventOfExec_(false, limitUs == 0);
        std::int64_t endNs = steadyNowNs();
        const std::int64_t busyUs = (endNs - turnStartNs) / 1000;
        lastBusyUs_.store(busyUs);
        // A turn that did work goes straight on: its end is the iteration's end too.
        if (running_.load() && hint != 0) {
            waitForWork_(boundedWait_(hint, limitUs, startNs));
            endNs = steadyNowNs();
        }
        recordIterationEndingAt_(busyUs, endNs, previousEndNs);
        if (limitUs != 0 && (limitUs < 0 || (previousEndNs - startNs) / 1000 >= limitUs))
            break;
    }
    return exitCode_.load();
}

int KaCoreApplication::boundedWait_(int hintUs, int limitUs, std::int64_t startNs) {
    // With a limit, an idle loop must still wake up to notice that the limit passed.
    if (limitUs <= 0)
        return hintUs;
    const std::int64_t remainingUs = std::max<std::int64_t>(0, limitUs - (steadyNowNs() - startNs) / 1000);
    if (hintUs < 0 || hintUs > remainingUs)
        return static_cast<int>(remainingUs);
    return hintUs;
}

void KaCoreApplication::recordIteration_(std::int64_t busyUs, std::int64_t& previousEndNs) {
    recordIterationEndingAt_(busyUs, steadyNowNs(), previousEndNs);
}

void KaCoreApplication::recordIterationEndingAt_(std::int64_t busyUs, std::int64_t endNs, std::int64_t& previousEndNs) {
    const std::int64_t iterationUs = (endNs - previousEndNs) / 1000;
    previousEndNs = endNs;
    {
        std::lock_guard<std::mutex> lock(iterationMutex_);
        lifetimeBusyUs_ += busyUs;
        lifetimeIterationUs_ += iterationUs;
        lastIterationUs_ = iterationUs;
        if (!iterationWindow_.empty() && endNs - iterationWindow_.back().bucketStartNs < kBucketNs) {
            IterationMeasurement& bucket = iterationWindow_.back();
            bucket.timestampNs = endNs;
            bucket.busyUs += busyUs;
            bucket.iterationUs += iterationUs;
        } else {
            iterationWindow_.push_back(IterationMeasurement{endNs, endNs, busyUs, iterationUs});
        }
        while (!iterationWindow_.empty() && endNs - iterationWindow_.front().timestampNs > kWindowNs)
            iterationWindow_.pop_front();
    }
    publishRuntimeIterationSnapshot_();
}

void KaCoreApplication::spinBeforeSleep_(int timeoutUs) {
    // Under a stream of posts from other threads the next task usually arrives within
    // microseconds: looking for it briefly saves the sleep and both wake-up system calls.
    // A loop whose watches bring no posts sleeps at once for a while (KaLoopWatchPace).
    // A notification already there (the loop's own posts leave one) ends the wait before
    // it starts: no watch, and nothing learnt about the next.
    if (timeoutUs == 0 || sleepState_.load(std::memory_order_relaxed) == kNotified || !watchPace_.watchNow())
        return;
    watchPace_.watchEnded(watchForPost_(timeoutUs));
}

KaLoopWatchPace::End KaCoreApplication::watchForPost_(int timeoutUs) {
    // Between looks the loop yields its processor rather than spinning: a poster waiting
    // for that core runs, and one on another core is not met at every one of its posts,
    // so it queues several tasks, which the loop then takes in one step. Whatever else
    // the wait would wake for ends the watch as well: a timer due (the watch never
    // outlasts the timeout), a stop, or a watched descriptor turning ready, which a
    // non-blocking look after each yield finds; the wait then hands it over at once.
    const std::int64_t limitNs =
        timeoutUs < 0 ? kSpinBeforeSleepNs : std::min<std::int64_t>(kSpinBeforeSleepNs, timeoutUs * 1000LL);
    pollfd watched[KaIoDispatcher::kLoopWaitDescriptors];
    const int watchedCount = ioDispatcher_.watchedDescriptors(watched);
    const std::int64_t endNs = steadyNowNs() + limitNs;
    for (;;) {
        const std::int64_t beforeNs = steadyNowNs();
        sched_yield();
        const std::int64_t afterNs = steadyNowNs();
        if (afterNs - beforeNs > kLateYieldNs)
            return KaLoopWatchPace::End::CoreTaken;
        if (sleepState_.load(std::memory_order_relaxed) == kNotified)
            return KaLoopWatchPace::End::Post;
        if (!running_.load(std::memory_order_relaxed) || terminateRequested())
            return KaLoopWatchPace::End::Ready;
        if (watchedCount > 0 && poll(watched, static_cast<nfds_t>(watchedCount), 0) != 0)
            return KaLoopWatchPace::End::Ready;
        if (afterNs >= endNs)
            return KaLoopWatchPace::End::TimeUp;
    }
}

void KaCoreApplication::waitForWork_(int timeoutUs) {
    if (!running_.load())
        return;
    spinBeforeSleep_(timeoutUs);
    // Posters write the eventfd only while the loop sleeps; work that arrived since
    // the turn looked ends this wait before it starts.
    if (sleepState_.exchange(kSleeping) == kNotified || !running_.load()) {
        sleepState_.store(kAwake);
        return;
    }
    // Call records of other threads' posts, held to be given back together, would
    // lie unused while this loop sleeps.
    KaCallRecordPool::returnHeldBlocks();

    pollfd fds[3 + KaIoDispatcher::kLoopWaitDescriptors];
    nfds_t count = 0;
    const int wakeFd = wakeFd_.load();
    int wakeIndex = -1;
    int terminateIndex = -1;
    int watchIndex = -1;
    int watchCount = 0;
    if (wakeFd >= 0) {
        wakeIndex = static_cast<int>(count);
        fds[count++] = pollfd{wakeFd, POLLIN, 0};
    }
    const int terminateFd = terminateEventFd_();
    if (terminateFd >= 0) {
        terminateIndex = static_cast<int>(count);
        fds[count++] = pollfd{terminateFd, POLLIN, 0};
    }
    // Readiness of the dispatcher's watches wakes the idle loop directly; the loop
    // hands it over itself instead of waiting for the epoll thread's post.
    watchCount = ioDispatcher_.beginLoopWait(fds + count);
    if (watchCount > 0) {
        watchIndex = static_cast<int>(count);
        count += static_cast<nfds_t>(watchCount);
    }
    int pollTimeoutMs = -1;
    if (timeoutUs == 0 || (timeoutUs >= 1000 && timeoutUs % 1000 == 0)) {
        // A whole number of milliseconds (the waiting turn's slices) is poll's own
        // unit: the same wake-up without arming the timer descriptor.
        pollTimeoutMs = timeoutUs / 1000;
    } else if (timeoutUs > 0) {
        if (armWaitTimer_(timeoutUs))
            fds[count++] = pollfd{waitTimerFd_, POLLIN, 0};
        else
            pollTimeoutMs = static_cast<int>((static_cast<std::int64_t>(timeoutUs) + 999) / 1000);
    }

    const int ready = poll(fds, count, pollTimeoutMs);
    sleepState_.store(kAwake);
    // The timer descriptor is neither disarmed nor read here: it is polled only while
    // its deadline lies ahead (unexpired) or right after timerfd_settime, which replaces
    // the deadline and clears any expiry, so a stale expiry can never end a later wait.
    if (ready > 0) {
        if (wakeIndex >= 0 && (fds[wakeIndex].revents & POLLIN))
            kaEventFdTake(wakeFd);
        if (terminateIndex >= 0 && (fds[terminateIndex].revents & POLLIN)) {
            kaEventFdTake(terminateFd);
            stopAllLoops_();
        }
    } else {
        for (nfds_t i = 0; i < count; ++i)
            fds[i].revents = 0;
    }
    if (watchCount > 0)
        ioDispatcher_.endLoopWait(fds + watchIndex, watchCount);
}

bool KaCoreApplication::armWaitTimer_(int timeoutUs) {
    // The next timer's due time seldom changes between waits, so an armed deadline
    // still ahead that matches within the slack below is kept: no system call. An
    // expiry can only have happened once the armed deadline has passed. The slack
    // covers the watch before the sleep, which ends after the timeout was computed; a
    // wait may so end that many microseconds early or late, against timers of
    // milliseconds.
    constexpr std::int64_t kSameDeadlineNs = kSpinBeforeSleepNs + 5000;
    if (waitTimerFd_ < 0) {
        waitTimerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (waitTimerFd_ < 0)
            return false;
    }
    const std::int64_t nowNs = steadyNowNs();
    const std::int64_t deadlineNs = nowNs + static_cast<std::int64_t>(timeoutUs) * 1000;
    if (waitTimerDeadlineNs_ > nowNs && std::abs(waitTimerDeadlineNs_ - deadlineNs) <= kSameDeadlineNs)
        return true;
    itimerspec spec{};
    spec.it_value.tv_sec = deadlineNs / 1000000000;
    spec.it_value.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    if (timerfd_settime(waitTimerFd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
        waitTimerDeadlineNs_ = 0;
        return false;
    }
    waitTimerDeadlineNs_ = deadlineNs;
    return true;
}
