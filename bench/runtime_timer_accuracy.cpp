// How late a 2.5 ms wake arrives: a single-shot loop timer on an idle loop, against
// a timerfd armed for 2.5 ms and waited on with poll. The "late_us" counter is the
// mean lateness per wake in microseconds.
#include "core/runtime/KaCoreApplication.h"
#include "support/BenchWakeLateness.h"

#include <benchmark/benchmark.h>

namespace {

using ka::bench::nowNs;

constexpr int kIntervalUs = 2500;

void BM_LoopTimerWake2500us(benchmark::State& state) {
    KaCoreApplication app;
    ka::bench::warmPool(app);
    std::int64_t lateNs = 0;
    for (auto _ : state) {
        std::int64_t firedNs = 0;
        const std::int64_t armedNs = nowNs();
        app.addTimer([&] { firedNs = nowNs(); }, kIntervalUs, true, KaFiberLane::Urgent);
        ka::bench::turnUntilFired(app, firedNs);
        lateNs += firedNs - armedNs - kIntervalUs * 1000LL;
    }
    ka::bench::reportLateness(state, lateNs);
}
BENCHMARK(BM_LoopTimerWake2500us)->UseRealTime()->Iterations(400);

void BM_TimerfdWake2500usBaseline(benchmark::State& state) {
    ka::bench::runTimerfdWake(state, kIntervalUs);
}
BENCHMARK(BM_TimerfdWake2500usBaseline)->UseRealTime()->Iterations(400);

} // namespace
