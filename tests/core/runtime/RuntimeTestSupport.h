/*
 * Helpers for tests that run an application's event loop and wait on other threads. LogCapture
 * listens on the shared KaDebug instance for as long as it lives, and its queries take the same
 * mutex as the listener, so lines may arrive from another thread. LoopThread builds an application
 * on its own thread and publishes the address under a mutex, and its constructor uses waitUntil to
 * block until that address appears or the loop has ended. runUntilIdle turns a loop on the calling
 * thread instead.
 */
#pragma once

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaDebug.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runtime_test {

// Polls a condition until it holds or a generous limit passes: the same bound as
// kalyx::test::kGenerousLimit (support/KaLoopTestSupport.h), for the same reasons.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        id_ = KaDebug::instance().addLineListener([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { KaDebug::instance().removeLineListener(id_); }
    // The listener holds this object's address, so the object must stay where it was built.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int found = 0;
        // Counts lines, not occurrences: a line holding the text twice adds one.
        for (const std::string& line : lines_)
            found += line.find(text) != std::string::npos ? 1 : 0;
        return found;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::uint64_t id_ = 0;
};

// Runs turns until one reports that nothing is pending (or the turn budget ends);
// returns that last hint.
inline int runUntilIdle(KaCoreApplication& application, int maxTurns = 100000) {
    int hint = 0;
    for (int turn = 0; turn < maxTurns; ++turn) {
        hint = application.processEvent(false);
        if (hint != 0)
            break;
    }
    // 0 here means the budget ran out, because a nonzero hint ends the loop.
    return hint;
}

// A thread that builds its own application and runs exec() until stopped.
class LoopThread {
public:
    LoopThread() {
        thread_ = std::thread([this] {
            KaCoreApplication application;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                application_ = &application;
            }
            exitCode_ = application.exec(0);
            // Taken before the application leaves scope, so nobody can read the pointer after the
            // object is gone.
            std::lock_guard<std::mutex> lock(mutex_);
            application_ = nullptr;
            finished_ = true;
        });
        waitUntil([this] { return application() != nullptr || finished(); });
    }
    ~LoopThread() { stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    KaCoreApplication* application() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return application_;
    }
    bool finished() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }
    void stop() {
        // A second call, such as the destructor's after an explicit stop(), ends here.
        if (!thread_.joinable())
            return;
        {
            // Held while posting: the loop thread needs this mutex before it can destroy the
            // application. It is released before the join, which would otherwise deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            if (application_ != nullptr)
                application_->postEventOnLane([app = application_] { app->quit(); }, KaFiberLane::Urgent);
        }
        thread_.join();
    }
    int exitCode() const { return exitCode_; }

private:
    mutable std::mutex mutex_;
    KaCoreApplication* application_ = nullptr;
    bool finished_ = false;
    int exitCode_ = -1;
    std::thread thread_;
};

} // namespace runtime_test
