// A routed mouse move through a widget tree against one XTranslateCoordinates round
// trip; moving a parent of 1,000 (and 10,000) descendants against a vector loop.
#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/MouseEvent.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Each case builds its widgets, window or positions before the timed loop, so only the repeated
// operation is measured. The widget cases first make sure the one application object exists; it is
// built on first use and kept until the process exits. The two moving cases run at both sizes and
// fit their times to linear growth, which makes their slopes comparable.
KaCoreApplication& loop() {
    static KaCoreApplication application;
    return application;
}

void BM_RoutedMoveDepth16(benchmark::State& state) {
    loop();
    KaWidget root(nullptr);
    root.resize(1000, 1000);
    KaWidget* parent = &root;
    for (int depth = 0; depth < 16; ++depth) {
        for (int sibling = 0; sibling < 3; ++sibling) {
            auto* w = new KaWidget(parent);
            // Only the third sibling, at (1, 1), lies under the pointer; the others start at x =
            // 500. At the deepest level the pointer's x of 50 is still 34, inside a width of 250.
            w->setGeometry(sibling == 2 ? 1 : 500, 1, 400 - depth * 10, 400 - depth * 10);
        }
        parent = static_cast<KaWidget*>(parent->children().back());
    }
    int x = 50;
    for (auto _ : state) {
        x = x == 50 ? 51 : 50; // hover changes nothing, the route is walked every time
        root.dispatchMouseEventFromRoot_(MouseEvent(EventType::MouseMove, x, 50));
    }
}
BENCHMARK(BM_RoutedMoveDepth16);

void BM_XTranslateCoordinatesRoundTrip(benchmark::State& state) {
    gui_bench::ensureServer();
    Display* display = KaX11ProcessSetup::openDisplay();
    if (display == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    const Window rootWindow = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, rootWindow, 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, window);
    // Window creation and mapping are finished here, so the first timed call does not pay for
    // them.
    XSync(display, False);
    for (auto _ : state) {
        int x = 0, y = 0;
        Window child = 0;
        // The call needs the server's reply, so each iteration is a full round trip without XSync.
        benchmark::DoNotOptimize(XTranslateCoordinates(display, window, rootWindow, 5, 5, &x, &y, &child));
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
BENCHMARK(BM_XTranslateCoordinatesRoundTrip);

void BM_MoveParentOfDescendants(benchmark::State& state) {
    loop();
    KaWidget root(nullptr);
    auto* parent = new KaWidget(&root);
    for (int i = 0; i < state.range(0); ++i) {
        auto* child = new KaWidget(parent);
        child->setGeometry(i % 100, i / 100, 5, 5);
    }
    int x = 0;
    // The mask wraps 1023 to 0, so consecutive moves always name different positions.
    for (auto _ : state)
        parent->move(++x & 1023, 0);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MoveParentOfDescendants)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_VectorLoopShiftPositions(benchmark::State& state) {
    struct Pos {
        int x;
        int y;
    };
    // Separate heap objects make the loop follow a pointer per item.
    std::vector<Pos*> positions;
    for (int i = 0; i < state.range(0); ++i)
        positions.push_back(new Pos{i % 100, i / 100});
    int dx = 1;
    for (auto _ : state) {
        for (Pos* p : positions) {
            p->x += dx;
            p->y += 0;
        }
        // Positions swing by one and back: x = 5 becomes 6, then 5.
        dx = -dx;
        benchmark::ClobberMemory();
    }
    for (Pos* p : positions)
        delete p;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_VectorLoopShiftPositions)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

} // namespace
