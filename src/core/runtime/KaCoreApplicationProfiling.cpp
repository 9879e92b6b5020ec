/*
 * Connects profiler and telemetry sessions to the application's loop. Attached sessions sit in two
 * lists, each with its own mutex and an atomic flag that lets the hot paths skip the lock. The
 * fiber pool reports dispatches to the relay, which binds the sessions to the running thread and
 * forwards the event to the profiler sessions. Separately, the publish step gathers one set of
 * load, fiber and queue figures and hands it to both kinds of session.
 */
#include "core/runtime/KaCoreApplication.h"

#include "core/runtime/KaRuntimeProfilerService.h"

#include <chrono>

namespace {

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// With no session attached (the normal case) every hook below returns after one
// atomic load; the lists are only locked and copied when sessions exist.

void KaCoreApplication::attachProfilerSession(const std::shared_ptr<KaRuntimeProfilerSession>& session) {
    if (!session)
        return;
    // Enabled before it is listed, so a hook that finds a newly attached session in the list does
    // not meet it still disabled.
    session->setEnabled(true);
    {
        std::lock_guard<std::mutex> lock(profilerMutex_);
        // Attaching a listed session again enables and registers it once more but adds no second
        // entry, which would report each dispatch to it twice.
        bool listed = false;
        for (const auto& entry : profilerSessions_)
            listed = listed || entry == session;
        if (!listed)
            profilerSessions_.push_back(session);
        hasProfilerSessions_.store(true);
    }
    // An observer also changes how the pool runs: finishTask_ no longer chains further tasks into
    // the same turn, so each task gets its own enter and exit report.
    fiberPool_.setObserver(&profilerRelay_);
    KaRuntimeProfilerService::registerSession(session);
}

void KaCoreApplication::detachAllProfilerSessions() {
    ProfilerSessionList detached;
    {
        std::lock_guard<std::mutex> lock(profilerMutex_);
        detached.swap(profilerSessions_);
    }
    bool remaining = false;
    {
        // The list is looked at again because another thread may have attached a session since the
        // swap; clearing the flag blindly would hide that session from the hooks.
        std::lock_guard<std::mutex> lock(profilerMutex_);
        remaining = !profilerSessions_.empty();
        hasProfilerSessions_.store(remaining);
    }
    fiberPool_.setObserver(remaining ? &profilerRelay_ : nullptr);
    // The swapped-out list still owns the sessions, so the raw pointer passed to unregisterSession
    // stays valid during the call.
    for (const auto& session : detached) {
        if (!session)
            continue;
        session->setEnabled(false);
        KaRuntimeProfilerService::unregisterSession(session.get());
    }
}

void KaCoreApplication::attachTelemetrySession(const std::shared_ptr<KaRuntimeTelemetrySession>& session) {
    if (!session)
        return;
    std::lock_guard<std::mutex> lock(telemetryMutex_);
    telemetrySessions_.push_back(session);
    hasTelemetrySessions_.store(true);
}

KaCoreApplication::ProfilerSessionList KaCoreApplication::profilerSessions() const {
    std::lock_guard<std::mutex> lock(profilerMutex_);
    return profilerSessions_;
}

void KaCoreApplication::bindProfilerSessionsToCurrentThread_(const ProfilerSessionList& sessions) {
    for (const auto& session : sessions) {
        if (session)
            session->bindToCurrentThread();
    }
}

void KaCoreApplication::bindTelemetrySessionsToCurrentThread_() {
    // A relaxed read is enough, since the flag only decides whether to look and the mutex orders
    // the list itself. A session attached at this moment is picked up by a later call.
    if (!hasTelemetrySessions_.load(std::memory_order_relaxed))
        return;
    std::vector<std::shared_ptr<KaRuntimeTelemetrySession>> sessions;
    {
        std::lock_guard<std::mutex> lock(telemetryMutex_);
        sessions = telemetrySessions_;
    }
    for (const auto& session : sessions) {
        if (session)
            session->bindToCurrentThread();
    }
}

KaCoreApplication::ProfilerSessionList KaCoreApplication::autoRuntimeProfilerSessionsSnapshot_() const {
    ProfilerSessionList snapshot;
    if (!hasProfilerSessions_.load(std::memory_order_relaxed))
        return snapshot;
    std::lock_guard<std::mutex> lock(profilerMutex_);
    for (const auto& session : profilerSessions_) {
        // Tested when the snapshot is taken. makeTimerDispatch_ stores the result in its task, so
        // a session that stops recording before the task runs is still in that task's span.
        if (session && session->isRecording() && session->isAutoRuntime())
            snapshot.push_back(session);
    }
    return snapshot;
}

KaCoreApplication::ProfilerSessionList KaCoreApplication::profilerSessionsForCurrentThread_() {
    // Comes before the early return so that telemetry sessions are bound even when no profiler is
    // attached.
    bindTelemetrySessionsToCurrentThread_();
    if (!hasProfilerSessions_.load(std::memory_order_relaxed))
        return {};
    ProfilerSessionList sessions = profilerSessions();
    bindProfilerSessionsToCurrentThread_(sessions);
    return sessions;
}

KaCoreApplication::ProfilerSessionList KaCoreApplication::autoRuntimeProfilerSessionsForCurrentThread_() {
    ProfilerSessionList sessions = autoRuntimeProfilerSessionsSnapshot_();
    bindTelemetrySessionsToCurrentThread_();
    bindProfilerSessionsToCurrentThread_(sessions);
    return sessions;
}

// Each group of figures is read under its own lock, one after the other, so the result is not a
// picture of a single instant.
KaRuntimeIterationSnapshot KaCoreApplication::runtimeIterationSnapshot_() {
    KaRuntimeIterationSnapshot snapshot;
    snapshot.lastBusyUs = lastBusyUs_.load();
    {
        std::lock_guard<std::mutex> lock(iterationMutex_);
        snapshot.lastIterationUs = iterationWindow_.empty() ? 0 : lastIterationUs_;
        const auto busy = static_cast<std::uint64_t>(lifetimeBusyUs_);
        const auto total = static_cast<std::uint64_t>(lifetimeIterationUs_);
        snapshot.lifetimeLoadPercent =
            total == 0 ? 0.0 : static_cast<double>(busy) * 100.0 / static_cast<double>(total);
    }
    const std::int64_t nowNs = steadyNowNs();
    {
        std::lock_guard<std::mutex> lock(iterationMutex_);
        std::int64_t busy = 0;
        std::int64_t total = 0;
        for (const IterationMeasurement& entry : iterationWindow_) {
            // Keeps entries from the last 1000000000 ns, one second. Times are summed before
            // dividing, so long iterations weigh more: 900 of 1000 us busy and 100 of 4000 us give
            // 1000 / 5000, or 20 percent.
            if (entry.timestampNs >= nowNs - 1000000000) {
                busy += entry.busyUs;
                total += entry.iterationUs;
            }
        }
        snapshot.lastSecondLoadPercent =
            total == 0 ? 0.0 : static_cast<double>(busy) * 100.0 / static_cast<double>(total);
    }
    const KaFiberPool::Statistics pool = fiberPool_.statistics();
    snapshot.normalFibers = pool.normalFibers;
    snapshot.reserveFibers = pool.reserveFibers;
    snapshot.idleFibers = pool.idleFibers;
    snapshot.runningFibers = pool.runningFibers;
    snapshot.parkedFibers = pool.parkedFibers;
    snapshot.laneDepth = pool.laneDepth;
    snapshot.highWater = pool.highWater;
    snapshot.rejected = pool.rejected;
    snapshot.completed = pool.completed;
    snapshot.reused = pool.reused;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        snapshot.normalObjectEvents = static_cast<std::int32_t>(objectEventCountLocked_(ObjectEventQueue_::Normal));
        snapshot.highObjectEvents = static_cast<std::int32_t>(objectEventCountLocked_(ObjectEventQueue_::High));
        // A due single-shot timer leaves timers_ when processTimers queues its dispatch, so it is
        // no longer counted here.
        snapshot.timers = static_cast<std::int32_t>(timers_.size());
    }
    return snapshot;
}

void KaCoreApplication::publishRuntimeIterationSnapshot_() {
    if (!hasTelemetrySessions_.load(std::memory_order_relaxed) && !hasProfilerSessions_.load(std::memory_order_relaxed))
        return;
    std::vector<std::shared_ptr<KaRuntimeTelemetrySession>> telemetry;
    {
        std::lock_guard<std::mutex> lock(telemetryMutex_);
        telemetry = telemetrySessions_;
    }
    const ProfilerSessionList profilers = profilerSessions();
    // A detach may empty the list after the flag was read; the snapshot with its several locks is
    // then not worth taking.
    if (telemetry.empty() && profilers.empty())
        return;
    const KaRuntimeIterationSnapshot snapshot = runtimeIterationSnapshot_();
    for (const auto& session : telemetry) {
        if (session)
            session->onIterationSnapshot(snapshot);
    }
    for (const auto& session : profilers) {
        if (session)
            session->storeSnapshot(snapshot);
    }
}

KaCoreApplication::MultiRuntimeScopedSpan_::MultiRuntimeScopedSpan_(ProfilerSessionList sessions,
                                                                    KaRuntimeTimingKind kind, const char* label,
                                                                    KaFiberLane lane, bool record)
    : sessions_(std::move(sessions)) {
    for (const auto& session : sessions_) {
        if (!session)
            continue;
        session->bindToCurrentThread();
        session->beginScope(kind, label, lane, record);
    }
}

KaCoreApplication::MultiRuntimeScopedSpan_::~MultiRuntimeScopedSpan_() {
    // Scopes close in the reverse of the order in which the constructor opened them.
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        // The count check avoids ending a scope on a session that has none open.
        if (*it && (*it)->activeScopeCount() > 0)
            (*it)->endScope();
    }
}

void KaCoreApplication::ProfilerRelay_::onFiberDispatchEnter(KaFiberLane lane, bool resumed) {
    if (application_ == nullptr)
        return;
    // The returned copy lives until the loop ends, so a session detached meanwhile is not
    // destroyed under the call.
    for (const auto& session : application_->profilerSessionsForCurrentThread_()) {
        if (session)
            session->onFiberDispatchEnter(lane, resumed);
    }
}

// The pool starts timing before it calls the enter hook, so durationUs covers that hook as well as
// the fiber's run until it switches back.
void KaCoreApplication::ProfilerRelay_::onFiberDispatchExit(KaFiberLane lane, bool resumed, std::int64_t durationUs) {
    if (application_ == nullptr)
        return;
    for (const auto& session : application_->profilerSessionsForCurrentThread_()) {
        if (session)
            session->onFiberDispatchExit(lane, resumed, durationUs);
    }
}
