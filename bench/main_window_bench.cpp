// The main window's paint path on the private X server, each beside its bare Xlib
// baseline: a full repaint of a 1260x820 window holding 200 styled panels against 200
// fills into a pixmap and one copy; a 100x30 dirty repaint in that window against the
// same in a 320x200 window; and an Expose turned into a painted window against a
// minimal Xlib client filling on Expose. Every case ends with XSync, so the server's
// work is in the time. Besides wall and client CPU time, the Expose cases report
// what does not move with the machine's load: X requests per frame and the server's
// own CPU time per frame.
#include "gui/controls/KaFrame.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/windows/KaMainWindow.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kWidth = 1260;
constexpr int kHeight = 820;
constexpr int kColumns = 10;
constexpr int kRows = 20;

// Counts its paints and lets the benchmark report native size changes.
class BenchWindow : public KaMainWindow {
public:
    BenchWindow(int w, int h) : KaMainWindow(L"bench", w, h) {}
    using KaMainWindow::onNativeResize_;
    int paints = 0;
    void paintEvent(PaintEvent* event) override {
        ++paints;
        KaMainWindow::paintEvent(event);
    }
};

void fillWithPanels(KaWidget* root, int columns, int rows, int width, int height) {
    const int cellWidth = width / columns;
    const int cellHeight = height / rows;
    for (int i = 0; i < columns * rows; ++i) {
        auto* panel = new KaFrame(root);
        panel->setFrameShape(KaFrame::Panel);
        panel->setStyleSheet("KaFrame { background-color: rgb(16, 31, 40); border-color: rgb(47, 72, 82); "
                             "border-width: 1px; border-radius: 6px; }");
        panel->setGeometry((i % columns) * cellWidth + 3, (i / columns) * cellHeight + 3, cellWidth - 6,
                           cellHeight - 6);
    }
}

struct Scene {
    Scene() {
        gui_bench::ensureServer();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        large = std::make_unique<BenchWindow>(kWidth, kHeight);
        fillWithPanels(large.get(), kColumns, kRows, kWidth, kHeight);
        large->show();
        small = std::make_unique<BenchWindow>(320, 200);
        fillWithPanels(small.get(), 4, 4, 320, 200);
        small->show();
        settle();
    }
    void settle() {
        XSync(display(), False);
        integration->processPlatformEvents();
        application->processEvent(false);
    }
    Display* display() const { return integration->display(); }

    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<BenchWindow> large;
    std::unique_ptr<BenchWindow> small;
};

// The private server's CPU time so far (user + system), in microseconds.
double serverCpuUs() {
    const pid_t pid = kalyx::test::KaXvfbServer::shared().pid();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return 0;
    unsigned long user = 0;
    unsigned long system = 0;
    // Fields 14 and 15, after the command name in parentheses.
    const int read =
        std::fscanf(file, "%*d (%*[^)]) %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system);
    std::fclose(file);
    if (read != 2)
        return 0;
    return static_cast<double>(user + system) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Per-frame figures of one Expose case: requests the client sent on its connection
// and the server's CPU time.
class FrameCosts {
public:
    explicit FrameCosts(Display* display)
        : display_(display), firstRequest_(NextRequest(display)), firstServerUs_(serverCpuUs()) {}
    void report(benchmark::State& state) const {
        const double frames = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
        state.counters["requests/frame"] = static_cast<double>(NextRequest(display_) - firstRequest_) / frames;
        state.counters["server_us/frame"] = (serverCpuUs() - firstServerUs_) / frames;
    }

private:
    Display* display_;
    unsigned long firstRequest_;
    double firstServerUs_;
};

Scene& scene() {
    static Scene* instance = new Scene(); // kept to the end: X resources go with the process
    return *instance;
}

void BM_MainWindowFullRepaint(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.large->onNativeResize_({kWidth, kHeight}); // forces the whole window
        s.large->handlePaintRequest({{0, 0, 0, 0}, {kWidth, kHeight}});
        XSync(s.display(), False);
    }
}
BENCHMARK(BM_MainWindowFullRepaint)->Unit(benchmark::kMicrosecond);

void BM_RawXlibFullRepaint(benchmark::State& state) {
    Scene& s = scene();
    Display* display = s.display();
    const Window window = s.large->platformWindow()->nativeHandle();
    const Pixmap pixmap =
        XCreatePixmap(display, window, kWidth, kHeight, DefaultDepth(display, DefaultScreen(display)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    const int cellWidth = kWidth / kColumns;
    const int cellHeight = kHeight / kRows;
    for (auto _ : state) {
        XSetForeground(display, gc, 0xF9F9F9);
        XFillRectangle(display, pixmap, gc, 0, 0, kWidth, kHeight);
        XSetForeground(display, gc, 0x101F28);
        for (int i = 0; i < kColumns * kRows; ++i)
            XFillRectangle(display, pixmap, gc, (i % kColumns) * cellWidth + 3, (i / kColumns) * cellHeight + 3,
                           cellWidth - 6, cellHeight - 6);
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        XSync(display, False);
    }
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_RawXlibFullRepaint)->Unit(benchmark::kMicrosecond);

void dirtyRepaint(benchmark::State& state, BenchWindow& window) {
    Scene& s = scene();
    window.handlePaintRequest({{0, 0, 0, 0}, {window.width, window.height}}); // clears the full-repaint flag
    for (auto _ : state) {
        window.handlePaintRequest({{100, 100, 100, 30}, {window.width, window.height}});
        XSync(s.display(), False);
    }
}

void BM_DirtyRepaintInLargeWindow(benchmark::State& state) {
    dirtyRepaint(state, *scene().large);
}
BENCHMARK(BM_DirtyRepaintInLargeWindow)->Unit(benchmark::kMicrosecond);

void BM_DirtyRepaintInSmallWindow(benchmark::State& state) {
    dirtyRepaint(state, *scene().small);
}
BENCHMARK(BM_DirtyRepaintInSmallWindow)->Unit(benchmark::kMicrosecond);

void BM_ExposeToPainted(benchmark::State& state) {
    Scene& s = scene();
    BenchWindow& window = *s.small;
    const Window native = window.platformWindow()->nativeHandle();
    const int fd = ConnectionNumber(s.display());
    const FrameCosts costs(s.display());
    for (auto _ : state) {
        const int before = window.paints;
        XClearArea(s.display(), native, 0, 0, 0, 0, True);
        XFlush(s.display());
        // Pumps as the GUI loop does: with nothing in Xlib's queue it sleeps until the
        // connection is readable, then drains it.
        while (window.paints == before) {
            if (XEventsQueued(s.display(), QueuedAlready) == 0)
                gui_bench::waitReadable(fd);
            s.integration->processPlatformEvents();
        }
        XSync(s.display(), False);
    }
    costs.report(state);
}
BENCHMARK(BM_ExposeToPainted)->Unit(benchmark::kMicrosecond);

void BM_RawXlibExposeToPainted(benchmark::State& state) {
    Scene& s = scene();
    Display* display = KaX11ProcessSetup::openDisplay();
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 200, 0, 0, 0xF9F9F9);
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, 0x101F28);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != Expose);
    const FrameCosts costs(display);
    for (auto _ : state) {
        XClearArea(display, window, 0, 0, 0, 0, True);
        do {
            XNextEvent(display, &event);
        } while (event.type != Expose);
        XFillRectangle(display, window, gc, 0, 0, 320, 200);
        XSync(display, False);
    }
    costs.report(state);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    (void)s;
}
BENCHMARK(BM_RawXlibExposeToPainted)->Unit(benchmark::kMicrosecond);

} // namespace
