// Item layout of the menu bar and tab layout of the tab widget at 10 and 100 items,
// with texts measured in the X server's fonts; the growth from 10 to 100 is the figure.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaTabWidget.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times how long the menu bar and the tab widget take to recompute their item geometry. Scene
// brings up the server, the application, the integration and a window in that order, and the
// widgets are given its native handle before they are filled. One Scene serves both benchmarks.
struct Scene {
    Scene() {
        gui_bench::ensureServer();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        window.reset(integration->createWindow("bench", 1260, 820, {}, {}));
    }
    KaWidgetPlatformHandle handle() const { return {window->nativeHandle(), integration->display()}; }
    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    // Declared after the application, so it is destroyed before it.
    std::unique_ptr<KaPlatformWindow> window;
};

Scene& scene() {
    // Built on the first call and kept until the program ends, since the library may run a
    // benchmark function several times to settle the iteration count.
    static Scene s;
    return s;
}

void BM_MenuBarLayout(benchmark::State& state) {
    KaWidget root(nullptr);
    root.setNativeWindowHandleRecursive(scene().handle());
    auto* bar = new KaMenuBar(&root);
    bar->setNativeWindowHandleRecursive(scene().handle());
    bar->resize(1260, 28);
    for (int i = 0; i < state.range(0); ++i)
        bar->addMenuRight("Menu " + KaString::number(i));
    // The items are all in place by now, so only the geometry pass is timed, not the adding.
    for (auto _ : state)
        bar->updateGeometryCache();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MenuBarLayout)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_TabLayout(benchmark::State& state) {
    KaWidget root(nullptr);
    root.setNativeWindowHandleRecursive(scene().handle());
    auto* tabs = new KaTabWidget(&root);
    tabs->setNativeWindowHandleRecursive(scene().handle());
    tabs->resize(1260, 820);
    tabs->setTabsFillSpace(false);
    // Each tab gets its own empty page; at 100 the labels run from "Tab 0" to "Tab 99".
    for (int i = 0; i < state.range(0); ++i)
        tabs->addTab(new KaWidget(nullptr), "Tab " + KaString::number(i));
    for (auto _ : state)
        tabs->recalcTabRects();
}
BENCHMARK(BM_TabLayout)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace
