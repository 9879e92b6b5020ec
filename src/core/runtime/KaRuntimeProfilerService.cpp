/*
 * Keeps one process-wide list of weak references, built on first use, so being registered does not
 * keep a session alive. Expired entries stay in the list until the next unregisterSession sweeps
 * them out; sessions() merely skips them.
 */
#include "core/runtime/KaRuntimeProfilerService.h"

#include "core/runtime/KaRuntimeProfilerSession.h"

#include <algorithm>

KaRuntimeProfilerService::State_::~State_() {
    {
        // The flag changes under the mutex so that a waiter testing it there cannot miss the
        // notify, and the mutex is let go before the join so that the worker could still take it
        // to finish.
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    condition.notify_all();
    if (worker.joinable())
        worker.join();
}

KaRuntimeProfilerService::State_& KaRuntimeProfilerService::instance_() {
    static State_ state;
    return state;
}

void KaRuntimeProfilerService::registerSession(const std::shared_ptr<KaRuntimeProfilerSession>& session) {
    if (!session)
        return;
    State_& state = instance_();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& entry : state.sessions) {
        // An expired entry locks to null and cannot match, since a null session was turned away
        // above.
        if (entry.lock() == session)
            return;
    }
    state.sessions.push_back(session);
}

void KaRuntimeProfilerService::unregisterSession(const KaRuntimeProfilerSession* session) {
    State_& state = instance_();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto& sessions = state.sessions;
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                      [session](const std::weak_ptr<KaRuntimeProfilerSession>& entry) {
                                          auto locked = entry.lock();
                                          return !locked || locked.get() == session;
                                      }),
                       sessions.end());
    }
    state.condition.notify_all();
}

std::vector<std::shared_ptr<KaRuntimeProfilerSession>> KaRuntimeProfilerService::sessions() {
    State_& state = instance_();
    std::vector<std::shared_ptr<KaRuntimeProfilerSession>> result;
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& entry : state.sessions) {
        // Each result owns its session, so callers can use it after the mutex is released.
        if (auto locked = entry.lock())
            result.push_back(std::move(locked));
    }
    return result;
}
