#pragma once

// Helpers for tests that need real threads running their own loops: a started worker
// that runs functions synchronously, and waits on conditions with generous limits.

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaThread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace kalyx::test {

// A hang's bound, not a speed target. Under ThreadSanitizer each pool fiber's first run
// builds the sanitizer's per-fiber state, and before fibers were reused most recent
// first a few hundred of them took over 20 s on a crowded machine; now no test that
// waits so took more than 22 s there as a whole under ASan, nor 8 s under TSan. The
// bound stays below ctest's 120 s per test, so a hang fails here with its own message.
inline constexpr std::chrono::seconds kGenerousLimit{60};

// Polls the condition until it holds or the limit passes; returns the condition.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kGenerousLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs turns of the calling thread's loop until the condition holds or the limit passes.
inline bool pumpUntil(KaCoreApplication& application, const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kGenerousLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        if (application.processEvent(false) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs the given number of loop turns that found work, or until the loop is idle.
inline void pumpIdle(KaCoreApplication& application, int maxTurns = 10000) {
    for (int turn = 0; turn < maxTurns; ++turn) {
        if (application.processEvent(false) != 0)
            return;
    }
}

// Waits for a future that must complete; a hang ends the test binary with a message
// instead of blocking the suite.
template <typename T>
T awaitOrAbort(std::future<T>& future, const char* what) {
    if (future.wait_for(kGenerousLimit) != std::future_status::ready) {
        std::fprintf(stderr, "timed out waiting for %s\n", what);
        std::abort();
    }
    return future.get();
}

// A started ka::atomic::Thread, quit and joined when the wrapper goes.
class WorkerThread {
public:
    explicit WorkerThread(const char* name) : thread_(std::make_unique<ka::atomic::Thread>(name)) {
        started_ = thread_->start();
    }

    ka::atomic::Thread* get() const { return thread_.get(); }
    bool started() const { return started_; }
    std::thread::id nativeId() const { return thread_->nativeId(); }

    // Runs the function on the worker's loop and returns its result.
    template <typename F>
    auto run(F&& function) -> decltype(function()) {
        using Result = decltype(function());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(function));
        std::future<Result> result = task->get_future();
        thread_->postTask([task] { (*task)(); });
        return awaitOrAbort(result, "a task on a worker thread");
    }

    // Ends the worker now (its loop and its native thread).
    void stop() { thread_.reset(); }

private:
    std::unique_ptr<ka::atomic::Thread> thread_;
    bool started_ = false;
};

} // namespace kalyx::test
