// Repaint of 1,000 styled child widgets through a real X11 painter, against a bare
// Xlib loop making the same fills and borders into a pixmap plus one copy.
#include "support/BenchWindow.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Both cases draw on one shared scene, a window with a root widget and its grid of children. The
// widget case replays one full paint request on that tree, while the Xlib case borrows only the
// window's display and handle and draws the grid by hand. Neither changes the scene, so their
// order does not matter.
constexpr int kWidth = 800;
constexpr int kHeight = 500;
constexpr int kColumns = 40;
constexpr int kRows = 25;
// The cells fill the window exactly: 40 * 20 = 800 and 25 * 20 = 500.
constexpr int kCell = 20;

struct Scene {
    Scene() : view(kWidth, kHeight) {
        root = std::make_unique<KaWidget>(nullptr);
        view.attach(*root);
        root->setStyleSheet("KaWidget { background-color: #f0f0f0; border-width: 1px; border-color: #808080; }");
        for (int i = 0; i < kColumns * kRows; ++i) {
            auto* child = new KaWidget(root.get());
            // Row by row: i = 41 lands in column 1, row 1, at (20, 20).
            child->setGeometry((i % kColumns) * kCell, (i / kColumns) * kCell, kCell - 2, kCell - 2);
        }
        view.sync();
    }
    gui_bench::BenchWindow view;
    // Declared after view, so it is destroyed first, while the window still exists.
    std::unique_ptr<KaWidget> root;
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_WidgetRepaint1000Children(benchmark::State& state) {
    Scene& s = scene();
    const KaPlatformPaintEvent request = s.view.fullRequest();
    for (auto _ : state) {
        s.view.paintClipped(*s.root, request);
        s.view.sync();
    }
}
BENCHMARK(BM_WidgetRepaint1000Children)->Unit(benchmark::kMillisecond);

void BM_BareXlibFills1000IntoPixmap(benchmark::State& state) {
    Scene& s = scene();
    Display* display = s.view.display();
    const Window window = s.view.window->nativeHandle();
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
            // XDrawRectangle covers one pixel more than the size given, so 17 outlines the 18
            // pixel fill.
            XDrawRectangle(display, pixmap, gc, x, y, kCell - 3, kCell - 3);
        }
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        // Waits until the server has drawn; otherwise only the queueing of requests would be
        // timed.
        XSync(display, False);
    }
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_BareXlibFills1000IntoPixmap)->Unit(benchmark::kMillisecond);

} // namespace
