// How late a single-shot KaTimer's timeout arrives on an idle loop at 1, 10 and 100 ms,
// against a timerfd armed for the same time and waited on with poll. "late_us" is the
// mean lateness per wake in microseconds; the timer's path adds the loop turn, the lane-2
// dispatch on a fiber and the signal emission.
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int iterationsFor(int ms) {
    return ms >= 100 ? 20 : ms >= 10 ? 100 : 400;
}

void BM_KaTimerWake(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    KaCoreApplication app;
    app.postEvent([] {});
    app.exec(-1); // warm the pool
    KaTimer timer;
    timer.setSingleShot(true);
    std::int64_t firedNs = 0;
    KaObject::connect(&timer, &KaTimer::timeout, [&] { firedNs = nowNs(); });
    std::int64_t lateNs = 0;
    for (auto _ : state) {
        timer.stop();
        firedNs = 0;
        const std::int64_t armedNs = nowNs();
        timer.start(ms);
        while (firedNs == 0) {
            const int hint = app.processEvent(false);
            if (hint != 0 && firedNs == 0)
                app.exec(-1); // one iteration: waits for the hint, then turns
        }
        lateNs += firedNs - armedNs - ms * 1000000LL;
    }
    state.counters["late_us"] =
        benchmark::Counter(static_cast<double>(lateNs) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KaTimerWake)->Arg(1)->Iterations(iterationsFor(1))->UseRealTime();
BENCHMARK(BM_KaTimerWake)->Arg(10)->Iterations(iterationsFor(10))->UseRealTime();
BENCHMARK(BM_KaTimerWake)->Arg(100)->Iterations(iterationsFor(100))->UseRealTime();

void BM_TimerfdWakeBaseline(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    std::int64_t lateNs = 0;
    for (auto _ : state) {
        const std::int64_t armedNs = nowNs();
        itimerspec spec{};
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = (ms % 1000) * 1000000L;
        timerfd_settime(fd, 0, &spec, nullptr);
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, -1);
        std::uint64_t expirations = 0;
        ssize_t got = read(fd, &expirations, sizeof(expirations));
        (void)got;
        lateNs += nowNs() - armedNs - ms * 1000000LL;
    }
    close(fd);
    state.counters["late_us"] =
        benchmark::Counter(static_cast<double>(lateNs) / 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimerfdWakeBaseline)->Arg(1)->Iterations(iterationsFor(1))->UseRealTime();
BENCHMARK(BM_TimerfdWakeBaseline)->Arg(10)->Iterations(iterationsFor(10))->UseRealTime();
BENCHMARK(BM_TimerfdWakeBaseline)->Arg(100)->Iterations(iterationsFor(100))->UseRealTime();

} // namespace
