// A 10-tab widget with a styled sheet: the whole paint through the X11 painter (which
// starts with the style-key pass) against the key pass alone.
#include "gui/windows/KaTabWidget.h"

#include "support/BenchWindow.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kWidth = 1260;
constexpr int kHeight = 820;

const char* const kSheet = "KaTabWidget { tab-style: segmented; tabs-fill-space: off; surface-color: rgb(10,22,30);"
                           " border-color: rgb(47,72,82); tab-bar-color: rgb(16,31,40); accent-color: rgb(220,154,84);"
                           " text-color: rgb(241,245,246); muted-text-color: rgb(147,167,174); corner-radius: 12px;"
                           " tab-bar-height: 40px; tab-item-height: 32px; tab-padding-x: 16px; border-width: 1px; }";

// Both benchmarks share this one scene, so the key pass and the whole paint are measured on the
// same ten styled, closable tabs.
struct Scene {
    Scene() : view(kWidth, kHeight) {
        root = std::make_unique<KaWidget>(nullptr);
        view.attach(*root);
        tabs = new KaTabWidget(root.get());
        tabs->setGeometry(0, 0, kWidth, kHeight);
        tabs->setStyleSheet(kSheet);
        tabs->setTabsClosable(true);
        for (int i = 0; i < 10; ++i)
            tabs->addTab(new KaWidget(nullptr), "Tab " + KaString::number(i));
        // Drains the set-up requests here, so that the first timed paint does not wait for them.
        view.sync();
    }
    // Declared first and so destroyed last: the application, display and window outlive the
    // widgets attached to them.
    gui_bench::BenchWindow view;
    std::unique_ptr<KaWidget> root;
    KaTabWidget* tabs = nullptr;
};

Scene& scene() {
    // Built on the first call, which each benchmark makes before its timing loop, so set-up stays
    // out of the figures.
    static Scene s;
    return s;
}

void BM_TabWidgetPaint10(benchmark::State& state) {
    Scene& s = scene();
    const KaPlatformPaintEvent request = s.view.fullRequest();
    for (auto _ : state) {
        s.view.paint(*s.tabs, request);
        // The painter has presented by now; waiting here charges the server's drawing to the
        // iteration that asked for it.
        s.view.sync();
    }
}
BENCHMARK(BM_TabWidgetPaint10)->Unit(benchmark::kMicrosecond);

void BM_TabStyleKeyPass(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.tabs->applyStyleSheetOverrides_());
}
BENCHMARK(BM_TabStyleKeyPass)->Unit(benchmark::kMicrosecond);

} // namespace
