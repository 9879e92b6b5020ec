// Start to first presented paint of a 1260x820 window: the GUI application, the X11
// integration, the window and the loop until the paint callback has drawn and the
// server has the pixels (teardown not timed). Baseline: a bare Xlib program doing the same (connect,
// create, map, wait for Expose, fill, sync, close). Counter rss_kib: the process's
// resident set while the window is up (both run in this one process). Also the start
// of an application that fills a standard item model of 10,000 rows (one appendRow a
// row, the items' texts made beforehand) before its window's first paint.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/views/KaStandardItemModel.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1260;
constexpr int kHeight = 820;

void fillAndPresent(Display* display, Window window) {
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, 0x3366CC);
    XFillRectangle(display, window, gc, 0, 0, kWidth, kHeight);
    XFreeGC(display, gc);
    XSync(display, False);
}

// A new application each iteration, to its window's first paint; given texts, it first
// fills a standard item model with a row for each (the model's teardown untimed too).
void startToFirstPaint(benchmark::State& state, const std::vector<KaString>& texts) {
    gui_bench::ensureServer();
    long rss = 0;
    for (auto _ : state) {
        auto application = std::make_unique<KaGuiApplication>();
        auto* integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        std::unique_ptr<KaStandardItemModel> model;
        if (!texts.empty()) {
            model = std::make_unique<KaStandardItemModel>();
            for (const KaString& text : texts)
                model->appendRow(new KaStandardItem(text));
        }
        KaWindowCallbacks callbacks;
        callbacks.onPaint = [&](const KaPlatformPaintEvent& event) {
            fillAndPresent(event.display, event.window);
            application->quit();
        };
        std::unique_ptr<KaPlatformWindow> window(
            integration->createWindow("NERIT VPN Console", kWidth, kHeight, callbacks, {}));
        window->show();
        application->exec(0);
        // Teardown is not start-up: it stays out of the time.
        state.PauseTiming();
        rss = gui_bench::residentKib();
        window.reset();
        model.reset();
        application.reset();
        state.ResumeTiming();
    }
    state.counters["rss_kib"] = static_cast<double>(rss);
}

void BM_KalyxStartToFirstPaint(benchmark::State& state) {
    startToFirstPaint(state, {});
}
BENCHMARK(BM_KalyxStartToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_KalyxStartWithModelToFirstPaint(benchmark::State& state) {
    std::vector<KaString> texts;
    for (int i = 0; i < 10000; ++i)
        texts.emplace_back("user" + std::to_string(i % 10) + "." + std::to_string(i) + "@example.com");
    startToFirstPaint(state, texts);
}
BENCHMARK(BM_KalyxStartWithModelToFirstPaint)->Unit(benchmark::kMillisecond);

// The same without the runtime's own start and teardown: the GUI application (its
// fiber pool warmed) lives across iterations; each iteration installs a new
// integration, makes the window and runs the loop to the first paint.
void BM_KalyxIntegrationStartToFirstPaint(benchmark::State& state) {
    gui_bench::ensureServer();
    KaGuiApplication application;
    application.postEvent([] {});
    application.processEvent(false);
    long rss = 0;
    for (auto _ : state) {
        auto* integration = new KaX11PlatformIntegration();
        application.setPlatformIntegration(integration);
        bool painted = false;
        KaWindowCallbacks callbacks;
        callbacks.onPaint = [&](const KaPlatformPaintEvent& event) {
            fillAndPresent(event.display, event.window);
            painted = true;
        };
        std::unique_ptr<KaPlatformWindow> window(
            integration->createWindow("NERIT VPN Console", kWidth, kHeight, callbacks, {}));
        window->show();
        // A quit would end this application's loop for good: run short slices instead.
        while (!painted)
            application.exec(100);
        rss = gui_bench::residentKib();
        window.reset();
        integration->shutdown();
    }
    state.counters["rss_kib"] = static_cast<double>(rss);
}
BENCHMARK(BM_KalyxIntegrationStartToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_BareXlibStartToFirstPaintBaseline(benchmark::State& state) {
    gui_bench::ensureServer();
    long rss = 0;
    for (auto _ : state) {
        Display* display = KaX11ProcessSetup::openDisplay();
        const int screen = DefaultScreen(display);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0xF9F9F9;
        attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
        const Window window =
            XCreateWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, DefaultDepth(display, screen),
                          InputOutput, DefaultVisual(display, screen), CWBackPixel | CWEventMask, &attributes);
        XMapRaised(display, window);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose)
                break;
        }
        fillAndPresent(display, window);
        rss = gui_bench::residentKib();
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    state.counters["rss_kib"] = static_cast<double>(rss);
}
BENCHMARK(BM_BareXlibStartToFirstPaintBaseline)->Unit(benchmark::kMillisecond);

} // namespace
