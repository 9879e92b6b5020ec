// Text metrics of the widget platform adapter with the font already cached.
// textWidthUntil of 20 bytes against a bare XTextWidth on the loaded font;
// characterIndexAtPosition over 1,000 bytes (x past the end) against a bare loop
// of per-byte XTextWidth sums.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    Fixture() {
        gui_bench::ensureServer();
        integration.initialize(nullptr);
        font = KaLinuxFontCache::acquire(integration.display(), KaFont{});
    }
    KaX11PlatformIntegration integration;
    XFontStruct* font = nullptr;
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

const KaString kShort = "Item 0123456789 abcd";

void BM_KalyxTextWidthUntil20(benchmark::State& state) {
    Fixture& f = fixture();
    const KaWidgetPlatformHandle handle{0, f.integration.display()};
    const KaFont font;
    for (auto _ : state)
        benchmark::DoNotOptimize(KaWidgetPlatformAdapter::textWidthUntil(handle, kShort, font, 20, 140));
}
BENCHMARK(BM_KalyxTextWidthUntil20);

void BM_XTextWidth20(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(XTextWidth(f.font, kShort.data(), 20));
}
BENCHMARK(BM_XTextWidth20);

void BM_KalyxCharacterIndex1000(benchmark::State& state) {
    Fixture& f = fixture();
    const KaWidgetPlatformHandle handle{0, f.integration.display()};
    const KaFont font;
    const KaString text(1000, 'm');
    for (auto _ : state)
        benchmark::DoNotOptimize(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, text, font, 1000000, 7000));
}
BENCHMARK(BM_KalyxCharacterIndex1000);

void BM_XlibCharacterIndex1000(benchmark::State& state) {
    Fixture& f = fixture();
    const KaString text(1000, 'm');
    for (auto _ : state) {
        long long total = 0;
        std::size_t index = text.size();
        for (std::size_t i = 0; i < text.size(); ++i) {
            total += XTextWidth(f.font, text.data() + i, 1);
            if (total > 1000000) {
                index = i;
                break;
            }
        }
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_XlibCharacterIndex1000);

} // namespace
