// How late a single-shot KaTimer's timeout arrives on an idle loop at 1, 10 and 100 ms,
// against a timerfd armed for the same time and waited on with poll. "late_us" is the
// mean lateness per wake in microseconds; the timer's path adds the loop turn, the lane-2
// dispatch on a fiber and the signal emission.
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "support/BenchWakeLateness.h"

#include <benchmark/benchmark.h>

namespace {

using ka::bench::nowNs;

int iterationsFor(int ms) {
    return ms >= 100 ? 20 : ms >= 10 ? 100 : 400;
}

void BM_KaTimerWake(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    KaCoreApplication app;
    ka::bench::warmPool(app);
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
        ka::bench::turnUntilFired(app, firedNs);
        lateNs += firedNs - armedNs - ms * 1000000LL;
    }
    ka::bench::reportLateness(state, lateNs);
}
BENCHMARK(BM_KaTimerWake)->Arg(1)->Iterations(iterationsFor(1))->UseRealTime();
BENCHMARK(BM_KaTimerWake)->Arg(10)->Iterations(iterationsFor(10))->UseRealTime();
BENCHMARK(BM_KaTimerWake)->Arg(100)->Iterations(iterationsFor(100))->UseRealTime();

void BM_TimerfdWakeBaseline(benchmark::State& state) {
    ka::bench::runTimerfdWake(state, state.range(0) * 1000);
}
BENCHMARK(BM_TimerfdWakeBaseline)->Arg(1)->Iterations(iterationsFor(1))->UseRealTime();
BENCHMARK(BM_TimerfdWakeBaseline)->Arg(10)->Iterations(iterationsFor(10))->UseRealTime();
BENCHMARK(BM_TimerfdWakeBaseline)->Arg(100)->Iterations(iterationsFor(100))->UseRealTime();

} // namespace
