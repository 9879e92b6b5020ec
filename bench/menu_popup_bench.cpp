// Opening a 10-row menu through popup() and painting it into a real X11 window, against
// bare Xlib filling the same rectangles (the list and its ten rows) into the window.
#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuPopupList.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kRows = 10;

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
        menu = new KaMenu(root.get());
        for (int i = 0; i < kRows; ++i)
            menu->addAction("Row " + KaString::number(i), [] {});
        menu->popup(8, 28);
        XSync(integration->display(), False);
    }
    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<KaPlatformWindow> window;
    std::unique_ptr<KaWidget> root;
    KaMenu* menu = nullptr;
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_MenuPopupToPainted(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.menu->hide();
        s.menu->popup(8, 28);
        const KaRect list = s.menu->popupList()->geometry();
        const KaPlatformPaintEvent request{
            list, {kWidth, kHeight}, s.window->nativeHandle(), 0, s.integration->display()};
        {
            KaScopedPlatformPainter painter(s.integration, request);
            painter->pushClipRect(list);
            PaintEvent event(painter.painter(), list);
            KaCoreApplication::sendEvent(s.root.get(), &event);
            painter->popClipRect();
        }
        XSync(s.integration->display(), False);
    }
}
BENCHMARK(BM_MenuPopupToPainted)->Unit(benchmark::kMicrosecond);

// The open alone (rows measured, list placed and shown, damage reported), no painting.
void BM_MenuPopupOnly(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.menu->hide();
        s.menu->popup(8, 28);
    }
}
BENCHMARK(BM_MenuPopupOnly)->Unit(benchmark::kMicrosecond);

void BM_BareXlibMenuFills(benchmark::State& state) {
    Scene& s = scene();
    Display* display = s.integration->display();
    const Window window = s.window->nativeHandle();
    GC gc = XCreateGC(display, window, 0, nullptr);
    const KaRect list = s.menu->popupList()->geometry();
    for (auto _ : state) {
        XSetForeground(display, gc, 0xFFFFFF);
        XFillRectangle(display, window, gc, list.x, list.y, static_cast<unsigned>(list.width),
                       static_cast<unsigned>(list.height));
        for (int row = 0; row < kRows; ++row) {
            XSetForeground(display, gc, row == 0 ? 0xF1F5F9 : 0xFFFFFF);
            XFillRectangle(display, window, gc, list.x + 6, list.y + 6 + row * 28,
                           static_cast<unsigned>(list.width - 12), 24);
        }
        XSync(display, False);
    }
    XFreeGC(display, gc);
}
BENCHMARK(BM_BareXlibMenuFills)->Unit(benchmark::kMicrosecond);

} // namespace
