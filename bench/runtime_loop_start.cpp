// Warm start of a loop: construct a KaCoreApplication and run its first turn, which
// makes the 500 pooled fibers of 128 KiB; "rss_kib" is the resident-set growth, and
// "virtual_kib" the address space the stacks reserve. Baseline: 500 contexts with
// plain heap stacks of the same size.
#include "core/runtime/KaCoreApplication.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace {

struct Memory {
    long virtualKib = 0;
    long residentKib = 0;
};

Memory memoryNow() {
    Memory memory;
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            pages = resident = 0;
        std::fclose(statm);
    }
    const long pageKib = sysconf(_SC_PAGESIZE) / 1024;
    memory.virtualKib = pages * pageKib;
    memory.residentKib = resident * pageKib;
    return memory;
}

void BM_LoopWarmStart500Fibers(benchmark::State& state) {
    double rssKib = 0;
    double virtualKib = 0;
    for (auto _ : state) {
        const Memory before = memoryNow();
        auto app = std::make_unique<KaCoreApplication>();
        app->postEvent([] {});
        app->processEvent(false);
        state.PauseTiming();
        const Memory after = memoryNow();
        rssKib += static_cast<double>(after.residentKib - before.residentKib);
        virtualKib += static_cast<double>(after.virtualKib - before.virtualKib);
        app.reset();
        state.ResumeTiming();
    }
    state.counters["rss_kib"] = benchmark::Counter(rssKib, benchmark::Counter::kAvgIterations);
    state.counters["virtual_kib"] = benchmark::Counter(virtualKib, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoopWarmStart500Fibers)->Unit(benchmark::kMillisecond)->Iterations(20);

void noop() {}

// Out of line: getcontext returns twice, which would otherwise taint the loop's locals.
__attribute__((noinline)) void prepareContext(ucontext_t& context, void* stack, std::size_t size) {
    getcontext(&context);
    context.uc_link = nullptr;
    context.uc_stack.ss_sp = stack;
    context.uc_stack.ss_size = size;
    makecontext(&context, &noop, 0);
}

void BM_HeapStackContexts500Baseline(benchmark::State& state) {
    constexpr std::size_t kStack = 131072;
    double rssKib = 0;
    for (auto _ : state) {
        const Memory before = memoryNow();
        std::vector<void*> stacks;
        std::vector<ucontext_t> contexts(500);
        for (ucontext_t& context : contexts) {
            void* stack = std::malloc(kStack);
            stacks.push_back(stack);
            prepareContext(context, stack, kStack);
        }
        state.PauseTiming();
        rssKib += static_cast<double>(memoryNow().residentKib - before.residentKib);
        for (void* stack : stacks)
            std::free(stack);
        state.ResumeTiming();
    }
    state.counters["rss_kib"] = benchmark::Counter(rssKib, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HeapStackContexts500Baseline)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
