// Direct emission to 1, 10 and 100 slots, against calling the same number of
// std::function objects from a vector.

#include "core/object/KaObject.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace {

// Times emitting an int through KA_EMIT, with a plain loop over std::function objects as the
// yardstick. The benchmarks that have slots set them up before the timed loop, so connecting is
// not part of the result. Each slot adds the emitted value to a local sum, which goes to
// DoNotOptimize at the end so that the additions cannot be dropped. The variants differ in whether
// a receiver is named and which connection type is asked for.
class BenchSender : public KaObject {
public:
    void fired(int value) { KA_EMIT(BenchSender, fired, value); }
};

void BM_FunctionVectorBaseline(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    long sum = 0;
    std::vector<std::function<void(int)>> functions;
    for (int i = 0; i < slots; ++i)
        functions.emplace_back([&sum](int value) { sum += value; });
    int value = 0;
    for (auto _ : state) {
        for (const auto& function : functions)
            function(value);
        ++value;
    }
    benchmark::DoNotOptimize(sum);
    // Counts slot calls, not emissions: 1,000 iterations over 10 slots give 10,000 items, so rates
    // compare across slot counts.
    state.SetItemsProcessed(state.iterations() * slots);
}

void BM_DirectEmissionFreeSlots(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    // Declared before the sender and so destroyed after it: the slots hold a reference to it.
    long sum = 0;
    BenchSender sender;
    for (int i = 0; i < slots; ++i)
        KaObject::connect(
            &sender, &BenchSender::fired, [&sum](int value) { sum += value; }, ConnectionType::Direct);
    int value = 0;
    for (auto _ : state)
        sender.fired(value++);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * slots);
}

// Slots acting for a receiver object pay a liveness test each.
void BM_DirectEmissionReceiverSlots(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    long sum = 0;
    BenchSender sender;
    KaObject receiver;
    for (int i = 0; i < slots; ++i)
        KaObject::connect(
            &sender, &BenchSender::fired, &receiver, [&sum](int value) { sum += value; }, ConnectionType::Direct);
    int value = 0;
    for (auto _ : state)
        sender.fired(value++);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * slots);
}

// The common case: automatic connections between objects of one thread.
void BM_AutomaticEmissionSameThread(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    long sum = 0;
    BenchSender sender;
    KaObject receiver;
    for (int i = 0; i < slots; ++i)
        KaObject::connect(&sender, &BenchSender::fired, &receiver, [&sum](int value) { sum += value; });
    int value = 0;
    for (auto _ : state)
        sender.fired(value++);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * slots);
}

// With no slots there is no item count; the time per iteration is the price of one emission that
// nobody receives.
void BM_EmissionWithoutConnections(benchmark::State& state) {
    BenchSender sender;
    int value = 0;
    for (auto _ : state)
        sender.fired(value++);
}

} // namespace

BENCHMARK(BM_FunctionVectorBaseline)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DirectEmissionFreeSlots)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DirectEmissionReceiverSlots)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_AutomaticEmissionSameThread)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_EmissionWithoutConnections);
