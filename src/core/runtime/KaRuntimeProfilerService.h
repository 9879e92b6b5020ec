#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KaRuntimeProfilerSession;

// Process-wide registry of the profiler sessions that are attached to some
// application. It only keeps the list; nothing starts its worker.
class KaRuntimeProfilerService {
public:
    static void registerSession(const std::shared_ptr<KaRuntimeProfilerSession>& session);
    // Removes the session and every expired entry, then wakes the service's waiters.
    static void unregisterSession(const KaRuntimeProfilerSession* session);
    static std::vector<std::shared_ptr<KaRuntimeProfilerSession>> sessions();

private:
    struct State_ {
        std::mutex mutex;
        std::condition_variable condition;
        std::vector<std::weak_ptr<KaRuntimeProfilerSession>> sessions;
        std::thread worker;
        bool stop = false;
        ~State_();
    };

    static State_& instance_();
};
