// The cost of a loop turn that finds nothing to do (what a GUI loop pays between X11
// pumps), with no timer and with one far-off timer. Baselines: the bare minimum of a
// locked work check (a mutex around two empty queues), and a zero-timeout poll of an
// eventfd (one kernel round trip).
#include "core/runtime/KaCoreApplication.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

void BM_IdleTurn(benchmark::State& state) {
    KaCoreApplication app;
    app.postEvent([] {});
    app.processEvent(false); // warm the pool
    for (auto _ : state)
        benchmark::DoNotOptimize(app.processEvent(false));
}
BENCHMARK(BM_IdleTurn);

void BM_IdleTurnWithAFarTimer(benchmark::State& state) {
    KaCoreApplication app;
    app.postEvent([] {});
    app.processEvent(false);
    app.addTimer([] {}, 60 * 1000 * 1000, false, KaFiberLane::Normal);
    for (auto _ : state)
        benchmark::DoNotOptimize(app.processEvent(false));
}
BENCHMARK(BM_IdleTurnWithAFarTimer);

void BM_LockedQueueCheckBaseline(benchmark::State& state) {
    std::mutex mutex;
    std::deque<std::function<void()>> high;
    std::deque<std::function<void()>> normal;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        benchmark::DoNotOptimize(high.empty() && normal.empty());
    }
}
BENCHMARK(BM_LockedQueueCheckBaseline);

void BM_EventfdPollBaseline(benchmark::State& state) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (auto _ : state) {
        pollfd ready{fd, POLLIN, 0};
        benchmark::DoNotOptimize(poll(&ready, 1, 0));
    }
    close(fd);
}
BENCHMARK(BM_EventfdPollBaseline);

} // namespace
