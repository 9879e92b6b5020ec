// invalidateRect to the window's paint callback: the damage is merged, flushed as a
// synthetic Expose and pumped back, as one loop turn does. Baseline: a bare Xlib
// client sending itself an Expose and reading it back.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <memory>

namespace {

// Both loops time one damage event from request to receipt on a single connection. In the first,
// the paint callback raises a counter and an iteration ends once the counter has passed its value
// at the start, so an additional paint cannot stall it. The second sends itself the event and
// blocks until it is back.
void BM_KalyxInvalidateToPaint(benchmark::State& state) {
    gui_bench::ensureServer();
    KaGuiApplication application;
    auto* integration = new KaX11PlatformIntegration();
    application.setPlatformIntegration(integration);
    int paints = 0;
    KaWindowCallbacks callbacks;
    callbacks.onPaint = [&](const KaPlatformPaintEvent&) { ++paints; };
    // Declared after the application and the counter, so the window is destroyed before either of
    // them.
    std::unique_ptr<KaPlatformWindow> window(integration->createWindow("bench", 400, 300, callbacks, {}));
    const KaWidgetPlatformHandle handle{window->nativeHandle(), window->nativeDisplay()};
    const int fd = ConnectionNumber(integration->display());
    for (auto _ : state) {
        const int target = paints + 1;
        KaWidgetPlatformAdapter::invalidateRect(handle, KaRect{10, 10, 50, 20});
        KaWidgetPlatformAdapter::flushDamage();
        // Pumping comes before waiting: Xlib may already have read the event into its own queue,
        // and then the socket would not turn readable. The second test skips the wait once the
        // paint has run.
        while (paints < target) {
            integration->processPlatformEvents();
            if (paints < target)
                gui_bench::waitReadable(fd);
        }
    }
}
BENCHMARK(BM_KalyxInvalidateToPaint)->Unit(benchmark::kMicrosecond);

void BM_BareXlibSelfExposeBaseline(benchmark::State& state) {
    gui_bench::ensureServer();
    Display* display = KaX11ProcessSetup::openDisplay();
    XSetWindowAttributes attributes{};
    // XSendEvent below delivers to clients that selected this mask on the window, so without it
    // the read would block for good.
    attributes.event_mask = ExposureMask;
    // The window is not mapped, so the server adds no Expose of its own and the one read back is
    // the one sent.
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWEventMask, &attributes);
    for (auto _ : state) {
        XEvent expose{};
        expose.xexpose.type = Expose;
        expose.xexpose.window = window;
        expose.xexpose.x = 10;
        expose.xexpose.y = 10;
        expose.xexpose.width = 50;
        expose.xexpose.height = 20;
        XSendEvent(display, window, False, ExposureMask, &expose);
        XFlush(display);
        XEvent event;
        XWindowEvent(display, window, ExposureMask, &event);
        benchmark::DoNotOptimize(event.xexpose.width);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
BENCHMARK(BM_BareXlibSelfExposeBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
