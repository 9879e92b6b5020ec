// Building 1,000 push buttons against 1,000 bare widgets (time and heap bytes per
// control), and KaLabel::setText with 8 connected slots against 8 std::function calls.
#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/widgets/KaWidget.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int kControls = 1000;
constexpr int kSlots = 8;

KaCoreApplication& application() {
    static KaCoreApplication app;
    return app;
}

// Heap bytes in use, from glibc's statistics (both arenas and mmapped blocks).
long long heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

// Builds the controls under one parent and destroys them with it, so a round leaves
// nothing behind; bytes per control are taken on the first round, before destruction.
template <typename Make>
void buildUnderParent(benchmark::State& state, Make make) {
    application();
    double bytesPerControl = 0;
    for (auto _ : state) {
        auto parent = std::make_unique<KaWidget>(nullptr);
        const long long before = heapInUse();
        for (int i = 0; i < kControls; ++i)
            benchmark::DoNotOptimize(make(parent.get()));
        if (bytesPerControl == 0)
            bytesPerControl = static_cast<double>(heapInUse() - before) / kControls;
        state.PauseTiming();
        parent.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_control"] = bytesPerControl;
}

void BM_Build1000PushButtons(benchmark::State& state) {
    buildUnderParent(state, [](KaWidget* parent) { return new KaPushButton("OK", parent); });
}
BENCHMARK(BM_Build1000PushButtons)->Unit(benchmark::kMillisecond);

void BM_Build1000BareWidgets(benchmark::State& state) {
    buildUnderParent(state, [](KaWidget* parent) { return new KaWidget(parent); });
}
BENCHMARK(BM_Build1000BareWidgets)->Unit(benchmark::kMillisecond);

// Alternates two texts so every call is a change and emits.
void BM_LabelSetTextWith8Slots(benchmark::State& state) {
    application();
    KaLabel label("a");
    long long received = 0;
    for (int i = 0; i < kSlots; ++i)
        KaObject::connect(&label, &KaLabel::TextChanged,
                          [&received](const KaString& text) { received += static_cast<long long>(text.size()); });
    const KaString texts[2] = {"first text", "second text"};
    int which = 0;
    for (auto _ : state) {
        label.setText(texts[which]);
        which ^= 1;
    }
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_LabelSetTextWith8Slots);

// The same store, change test and 8 calls through plain std::function.
void BM_StoreAnd8StdFunctionCalls(benchmark::State& state) {
    KaString stored = "a";
    long long received = 0;
    std::vector<std::function<void(const KaString&)>> slots;
    for (int i = 0; i < kSlots; ++i)
        slots.emplace_back([&received](const KaString& text) { received += static_cast<long long>(text.size()); });
    const KaString texts[2] = {"first text", "second text"};
    int which = 0;
    for (auto _ : state) {
        const KaString& text = texts[which];
        if (stored != text) {
            stored = text;
            for (auto& slot : slots)
                slot(stored);
        }
        which ^= 1;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_StoreAnd8StdFunctionCalls);

} // namespace
