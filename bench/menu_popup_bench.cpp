// Opening a 10-row menu through popup() and painting it into a real X11 window, against
// bare Xlib filling the same rectangles (the list and its ten rows) into the window.
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuPopupList.h"

#include "support/BenchWindow.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kRows = 10;

// The menu is opened once during construction, so its popup list already has a geometry when a
// benchmark reads it, even if the bare Xlib case is the only one run.
struct Scene {
    Scene() : view(kWidth, kHeight) {
        root = std::make_unique<KaWidget>(nullptr);
        view.attach(*root);
        menu = new KaMenu(root.get());
        for (int i = 0; i < kRows; ++i)
            menu->addAction("Row " + KaString::number(i), [] {});
        menu->popup(8, 28);
        view.sync();
    }
    gui_bench::BenchWindow view;
    std::unique_ptr<KaWidget> root;
    KaMenu* menu = nullptr;
};

Scene& scene() {
    // Built on the first call, which each benchmark makes before its timed loop, then shared, so a
    // case starts with the menu as the previous one left it: open.
    static Scene s;
    return s;
}

void BM_MenuPopupToPainted(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        // Closing first makes the next popup() a real open; the cost of hiding is part of the
        // measured time.
        s.menu->hide();
        s.menu->popup(8, 28);
        // The geometry is read after popup(), so the paint request covers the list where it was
        // just placed.
        s.view.paintClipped(*s.root, s.view.request(s.menu->popupList()->geometry()));
        s.view.sync();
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
    Display* display = s.view.display();
    const Window window = s.view.window->nativeHandle();
    GC gc = XCreateGC(display, window, 0, nullptr);
    const KaRect list = s.menu->popupList()->geometry();
    for (auto _ : state) {
        XSetForeground(display, gc, 0xFFFFFF);
        XFillRectangle(display, window, gc, list.x, list.y, static_cast<unsigned>(list.width),
                       static_cast<unsigned>(list.height));
        for (int row = 0; row < kRows; ++row) {
            XSetForeground(display, gc, row == 0 ? 0xF1F5F9 : 0xFFFFFF);
            // Rows are 24 px high at a 28 px step, inset 6 px: row 9 spans list.y + 258 to list.y
            // + 282. These are literals, so a change in the menu's row layout must be repeated
            // here.
            XFillRectangle(display, window, gc, list.x + 6, list.y + 6 + row * 28,
                           static_cast<unsigned>(list.width - 12), 24);
        }
        // Waits until the server has handled the eleven fills; otherwise mostly the queuing would
        // be timed.
        XSync(display, False);
    }
    XFreeGC(display, gc);
}
BENCHMARK(BM_BareXlibMenuFills)->Unit(benchmark::kMicrosecond);

} // namespace
