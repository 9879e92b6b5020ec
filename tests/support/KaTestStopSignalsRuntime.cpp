// The framework's side of TestStopSignals, in every test program that links the runtime
// layer: the framework installs its SIGINT and SIGTERM handlers when the first event loop is
// made, replacing the test program's own, so a wrapper goes in front of them as soon as they
// are there. It records the signal for the test program and then calls the framework's
// handler, which stops every loop as it does in any program.

#include "support/KaTestStopSignals.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaCoreApplicationRegistryObserver.h"

#include <atomic>
#include <mutex>

namespace kalyx::test {

namespace {

using Handler = void (*)(int, siginfo_t*, void*);

std::atomic<Handler> frameworkSigint{nullptr};
std::atomic<Handler> frameworkSigterm{nullptr};

std::atomic<Handler>& frameworkHandler(int signal) {
    return signal == SIGINT ? frameworkSigint : frameworkSigterm;
}

void recordThenCallFramework(int signal, siginfo_t* info, void* context) {
    TestStopSignals::record(signal);
    if (const Handler framework = frameworkHandler(signal).load())
        framework(signal, info, context);
}

// The framework's handlers take three arguments; the test program's own takes one, so a
// one-argument handler means the framework has not installed its handlers yet.
void wrapFrameworkHandlers() {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) == 0 ||
            current.sa_sigaction == &recordThenCallFramework)
            continue;
        frameworkHandler(signal).store(current.sa_sigaction);
        struct sigaction wrapped = current;
        wrapped.sa_sigaction = &recordThenCallFramework;
        ::sigaction(signal, &wrapped, nullptr);
    }
}

// Told of every event loop made; the first one installed the framework's handlers.
class FrameworkHandlerWatch : public KaCoreApplicationRegistryObserver {
public:
    void runtimeApplicationRegistered(KaCoreApplication*, const KaRuntimeApplicationDescriptor&) override {
        wrapFrameworkHandlers();
    }
    void runtimeApplicationUnregistered(const KaRuntimeApplicationDescriptor&) override {}
};

} // namespace

void followFrameworkStopSignals() {
    // Never destroyed: loops made and ended during exit still tell it.
    static auto* watch = new FrameworkHandlerWatch;
    KaCoreApplication::addRegistryObserver(watch);
    wrapFrameworkHandlers();
}

bool frameworkStopSignalReached() {
    return KaCoreApplication::terminateRequested();
}

} // namespace kalyx::test
