// A 10-tab widget with a styled sheet: the whole paint through the X11 painter (which
// starts with the style-key pass) against the key pass alone.
#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/windows/KaTabWidget.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kWidth = 1260;
constexpr int kHeight = 820;

const char* const kSheet = "KaTabWidget { tab-style: segmented; tabs-fill-space: off; surface-color: rgb(10,22,30);"
                           " border-color: rgb(47,72,82); tab-bar-color: rgb(16,31,40); accent-color: rgb(220,154,84);"
                           " text-color: rgb(241,245,246); muted-text-color: rgb(147,167,174); corner-radius: 12px;"
                           " tab-bar-height: 40px; tab-item-height: 32px; tab-padding-x: 16px; border-width: 1px; }";

struct Scene {
    Scene() {
        gui_bench::ensureServer();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        window.reset(integration->createWindow("bench", kWidth, kHeight, {}, {}));
        window->show();
        root = std::make_unique<KaWidget>(nullptr);
        root->setNativeWindowHandleRecursive({window->nativeHandle(), integration->display()});
        root->resize(kWidth, kHeight);
        tabs = new KaTabWidget(root.get());
        tabs->setGeometry(0, 0, kWidth, kHeight);
        tabs->setStyleSheet(kSheet);
        tabs->setTabsClosable(true);
        for (int i = 0; i < 10; ++i)
            tabs->addTab(new KaWidget(nullptr), "Tab " + KaString::number(i));
        XSync(integration->display(), False);
    }
    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<KaPlatformWindow> window;
    std::unique_ptr<KaWidget> root;
    KaTabWidget* tabs = nullptr;
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_TabWidgetPaint10(benchmark::State& state) {
    Scene& s = scene();
    const KaRect all{0, 0, kWidth, kHeight};
    const KaPlatformPaintEvent request{all, {kWidth, kHeight}, s.window->nativeHandle(), 0, s.integration->display()};
    for (auto _ : state) {
        {
            KaScopedPlatformPainter painter(s.integration, request);
            PaintEvent event(painter.painter(), all);
            KaCoreApplication::sendEvent(s.tabs, &event);
        }
        XSync(s.integration->display(), False);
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
