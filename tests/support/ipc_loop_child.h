#pragma once

// Loops for the two-process IPC tests: the parent pumps its own loop until a condition
// holds, and a child serves the parent's command lines between short turns of its own
// loop, so that deliveries, wake-ups and heartbeats reach it while it listens.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/ShmNaming.h"

#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ka::ipc::test {

inline constexpr std::chrono::milliseconds kLoopSlice{2};
inline constexpr std::chrono::seconds kPumpLimit{15};

// Runs the loop in short slices until the condition holds; false when the limit passed.
inline bool pumpUntil(KaCoreApplication& loop, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kPumpLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        loop.exec(static_cast<int>(std::chrono::microseconds(kLoopSlice).count()));
    }
    return true;
}

// Runs the loop for a while, whatever happens (used before checking that nothing came).
inline void pumpFor(KaCoreApplication& loop, std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline)
        loop.exec(static_cast<int>(std::chrono::microseconds(kLoopSlice).count()));
}

inline std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// Child side: turns the loop and hands every command line to the handler until it
// returns false, the parent goes away or nothing is heard for a long time.
inline int serveCommands(KaCoreApplication& loop, const std::function<bool(const std::string&)>& handle) {
    const auto quietLimit = std::chrono::seconds(60);
    auto lastHeard = std::chrono::steady_clock::now();
    for (;;) {
        loop.exec(static_cast<int>(std::chrono::microseconds(kLoopSlice).count()));
        std::string line;
        // A listen of a few milliseconds: shorter ones round down to no listen at all.
        if (childHear(line, std::chrono::milliseconds(3))) {
            lastHeard = std::chrono::steady_clock::now();
            if (!handle(line))
                return 0;
        } else if (std::chrono::steady_clock::now() - lastHeard > quietLimit) {
            return 3;
        }
    }
}

// A raw task in this process's poller, removed with the scope.
class PollerTask {
public:
    explicit PollerTask(std::function<void()> function)
        : id_(detail::LoopPoller::instance().add(std::move(function))) {}
    ~PollerTask() { detail::LoopPoller::instance().remove(id_); }
    PollerTask(const PollerTask&) = delete;
    PollerTask& operator=(const PollerTask&) = delete;

private:
    std::uint64_t id_;
};

// The objects a test's signals and queues leave in /dev/shm, for the domain to unlink.
inline void trackObject(IpcTestDomain& domain, const KaString& object, const KaString& name) {
    domain.track(detail::make_shm_name(domain.name(), object, name));
}

} // namespace ka::ipc::test
