// How late a 2.5 ms wake arrives: a single-shot loop timer on an idle loop, against
// a timerfd armed for 2.5 ms and waited on with poll. The "late_us" counter is the
// mean lateness per wake in microseconds.
#include "core/runtime/KaCoreApplication.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr int kIntervalUs = 2500;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_LoopTimerWake2500us(benchmark::State& state) {
    KaCoreApplication app;
    app.postEvent([] {});
    app.exec(-1); // warm the pool
    std::int64_t lateNs = 0;
    for (auto _ : state) {
        std::int64_t firedNs = 0;
        const std::int64_t armedNs = nowNs();
        app.addTimer([&] { firedNs = nowNs(); }, kIntervalUs, true, KaFiberLane::Urgent);
        while (firedNs == 0) {
            const int hint = app.processEvent(false);
            if (hint != 0 && firedNs == 0)
                app.exec(-1); // one iteration: waits for the hint, then turns
        }
        lateNs += firedNs - armedNs - kIntervalUs * 1000LL;
    }
    state.counters["late_us"] =
        benchmark::Counter(static_cast<double>(lateNs) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoopTimerWake2500us)->UseRealTime()->Iterations(400);

void BM_TimerfdWake2500usBaseline(benchmark::State& state) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    std::int64_t lateNs = 0;
    for (auto _ : state) {
        const std::int64_t armedNs = nowNs();
        itimerspec spec{};
        spec.it_value.tv_nsec = kIntervalUs * 1000L;
        timerfd_settime(fd, 0, &spec, nullptr);
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, -1);
        std::uint64_t expirations = 0;
        ssize_t got = read(fd, &expirations, sizeof(expirations));
        (void)got;
        lateNs += nowNs() - armedNs - kIntervalUs * 1000LL;
    }
    close(fd);
    state.counters["late_us"] =
        benchmark::Counter(static_cast<double>(lateNs) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimerfdWake2500usBaseline)->UseRealTime()->Iterations(400);

} // namespace
