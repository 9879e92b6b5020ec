// Fiber switch round trip (thread fiber -> pool-sized fiber -> back) against a bare
// swapcontext pair; and one posted task dispatched by a loop turn on the same thread.
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/linux_fiber.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ucontext.h>

namespace {

void* benchMainFiber = nullptr;

void bounceBack(void*) {
    for (;;)
        SwitchToFiber(benchMainFiber);
}

void BM_FiberSwitchRoundTrip(benchmark::State& state) {
    benchMainFiber = ConvertThreadToFiber(nullptr);
    void* fiber = CreateFiber(131072, &bounceBack, nullptr);
    for (auto _ : state)
        SwitchToFiber(fiber);
    kacore::linux_fiber::releaseFiber(fiber);
    kacore::linux_fiber::releaseThreadFiber(benchMainFiber);
}
BENCHMARK(BM_FiberSwitchRoundTrip);

ucontext_t baselineMain;
ucontext_t baselineFiber;

void baselineBounce() {
    for (;;)
        swapcontext(&baselineFiber, &baselineMain);
}

__attribute__((noinline)) void prepareBaseline(void* stack, std::size_t size) {
    getcontext(&baselineFiber);
    baselineFiber.uc_link = nullptr;
    baselineFiber.uc_stack.ss_sp = stack;
    baselineFiber.uc_stack.ss_size = size;
    makecontext(&baselineFiber, &baselineBounce, 0);
}

void BM_SwapcontextRoundTripBaseline(benchmark::State& state) {
    constexpr std::size_t kStack = 131072;
    void* stack = std::malloc(kStack);
    prepareBaseline(stack, kStack);
    for (auto _ : state)
        swapcontext(&baselineMain, &baselineFiber);
    std::free(stack);
}
BENCHMARK(BM_SwapcontextRoundTripBaseline);

// Context for the numbers above: a whole post and turn on one thread.
void BM_PostAndTurnSameThread(benchmark::State& state) {
    KaCoreApplication app;
    int ran = 0;
    for (auto _ : state) {
        app.postEvent([&ran] { ++ran; });
        app.processEvent(false);
    }
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_PostAndTurnSameThread);

} // namespace
