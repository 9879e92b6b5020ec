// Repaint of 1,000 styled child widgets through a real X11 painter, against a bare
// Xlib loop making the same fills and borders into a pixmap plus one copy.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/PaintEvent.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 500;
constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr int kCell = 20;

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
        root->setStyleSheet("KaWidget { background-color: #f0f0f0; border-width: 1px; border-color: #808080; }");
        for (int i = 0; i < kColumns * kRows; ++i) {
            auto* child = new KaWidget(root.get());
            child->setGeometry((i % kColumns) * kCell, (i / kColumns) * kCell, kCell - 2, kCell - 2);
        }
        XSync(integration->display(), False);
    }
    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<KaPlatformWindow> window;
    std::unique_ptr<KaWidget> root;
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_WidgetRepaint1000Children(benchmark::State& state) {
    Scene& s = scene();
    const KaPlatformPaintEvent request{
        {0, 0, kWidth, kHeight}, {kWidth, kHeight}, s.window->nativeHandle(), 0, s.integration->display()};
    for (auto _ : state) {
        {
            KaScopedPlatformPainter painter(s.integration, request);
            painter->pushClipRect(request.dirtyRect);
            PaintEvent event(painter.painter(), request.dirtyRect);
            KaCoreApplication::sendEvent(s.root.get(), &event);
            painter->popClipRect();
        }
        XSync(s.integration->display(), False);
    }
}
BENCHMARK(BM_WidgetRepaint1000Children)->Unit(benchmark::kMillisecond);

void BM_BareXlibFills1000IntoPixmap(benchmark::State& state) {
    Scene& s = scene();
    Display* display = s.integration->display();
    const Window window = s.window->nativeHandle();
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap pixmap = XCreatePixmap(display, window, kWidth, kHeight, depth);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    for (auto _ : state) {
        XSetForeground(display, gc, 0xF9F9F9);
        XFillRectangle(display, pixmap, gc, 0, 0, kWidth, kHeight);
        for (int i = 0; i < kColumns * kRows; ++i) {
            const int x = (i % kColumns) * kCell;
            const int y = (i / kColumns) * kCell;
            XSetForeground(display, gc, 0xF0F0F0);
            XFillRectangle(display, pixmap, gc, x, y, kCell - 2, kCell - 2);
            XSetForeground(display, gc, 0x808080);
            XDrawRectangle(display, pixmap, gc, x, y, kCell - 3, kCell - 3);
        }
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        XSync(display, False);
    }
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_BareXlibFills1000IntoPixmap)->Unit(benchmark::kMillisecond);

} // namespace
