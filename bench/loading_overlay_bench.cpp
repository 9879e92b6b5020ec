// The loading overlay with the console's ring spinner (112 px, 18 segments) in a 340x300
// window: one animation tick plus a full paint through the X11 painter, against bare Xlib
// drawing the same lines and discs into a pixmap plus one copy. Also the CPU the running
// animation costs at 18 ms and the timer fires while the overlay is inactive or hidden.
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"

#include "support/BenchWindow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 340;
constexpr int kHeight = 300;

struct Primitive {
    enum Kind { Rect, Disc, Line } kind;
    int x, y, width, height; // a line keeps its end point in width, height
    unsigned long colour;
    int lineWidth;
};

unsigned long pixel(const KaColor& c) {
    return (static_cast<unsigned long>(c.red) << 16) | (static_cast<unsigned long>(c.green) << 8) | c.blue;
}

// Records the overlay's shapes; text is left to the framework side (its caption).
class CapturePainter : public KaPainter {
public:
    std::vector<Primitive> primitives;
    void clear(const KaColor&) override {}
    void fillRect(const KaRect& r, const KaColor& f, const KaColor&, int) override {
        primitives.push_back({Primitive::Rect, r.x, r.y, r.width, r.height, pixel(f), 0});
    }
    void fillRoundedRect(const KaRect& r, int, const KaColor& f, const KaColor&, int) override {
        primitives.push_back({Primitive::Rect, r.x, r.y, r.width, r.height, pixel(f), 0});
    }
    using KaPainter::fillRoundedRect;
    void drawRect(const KaRect&, const KaColor&, int) override {}
    void drawDashedRect(const KaRect&, const KaColor&, int, int, int) override {}
    void drawLine(int x1, int y1, int x2, int y2, const KaColor& c, int w) override {
        primitives.push_back({Primitive::Line, x1, y1, x2, y2, pixel(c), w});
    }
    void fillPolygon(const KaPoint*, int, const KaColor&, const KaColor&, int) override {}
    void pushClipRect(const KaRect&) override {}
    void popClipRect() override {}
    void fillEllipse(const KaRect& r, const KaColor& f, const KaColor&, int) override {
        primitives.push_back({Primitive::Disc, r.x, r.y, r.width, r.height, pixel(f), 0});
    }
    void drawEllipse(const KaRect&, const KaColor&, int) override {}
    void drawImage(const KaRect&, const KaImage&, const KaRect*) override {}
    bool drawBgra32(const KaRect&, const std::uint8_t*, int, int, int) override { return true; }
    bool drawNativeVideoFrame(const KaRect&, const KaVideoFrame&) override { return true; }
    void drawText(const KaRect&, const KaString&, KaFlagSet<DrawTextFormat>, const KaColor&, const KaFont&) override {}
    void finalize() override {}
};

// The default sheet with the console's spinner settings in it.
KaString ringSheet() {
    std::string text = KaLoadingOverlay::kDefaultStyleSheet;
    const auto replace = [&text](const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    replace("spinner-style: segments;", "spinner-style: ring;");
    replace("spinner-size: 68px;", "spinner-size: 112px;");
    replace("spinner-segment-count: 12;", "spinner-segment-count: 18;");
    return KaString(text);
}

struct Scene {
    Scene() : view(kWidth, kHeight, paintCallbacks()) {
        root = std::make_unique<KaWidget>(nullptr);
        view.attach(*root);
        // The overlay sits in a full-size holder, so that hiding the holder hides it
        // through an ancestor while the window stays up.
        holder = new KaWidget(root.get());
        holder->setGeometry(0, 0, kWidth, kHeight);
        overlay = new KaLoadingOverlay(holder);
        overlay->setStyleSheet(ringSheet());
        overlay->setText("Connecting...");
        overlay->setAnimationInterval(18);
        KaObject::connect(overlay->animationTimer(), &KaTimer::timeout, [this] { ++fires; });
        view.sync();
    }
    // The window's exposures repaint the whole tree, as an application window does.
    KaWindowCallbacks paintCallbacks() {
        KaWindowCallbacks callbacks;
        callbacks.onPaint = [this](const KaPlatformPaintEvent& e) { paint(e); };
        return callbacks;
    }
    void paint(const KaPlatformPaintEvent& e) {
        if (root != nullptr)
            view.paintClipped(*root, e);
    }
    // Runs the application's own loop (waiting when idle) for the given time.
    void run(std::chrono::milliseconds span) { view.application->exec(static_cast<int>(span.count() * 1000)); }
    gui_bench::BenchWindow view;
    std::unique_ptr<KaWidget> root;
    KaWidget* holder = nullptr;
    KaLoadingOverlay* overlay = nullptr;
    long fires = 0;
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_OverlayRingTickAndPaint(benchmark::State& state) {
    Scene& s = scene();
    s.overlay->setActive(true);
    const KaPlatformPaintEvent request = s.view.fullRequest();
    for (auto _ : state) {
        s.overlay->tick_();
        s.paint(request);
        s.view.sync();
    }
    s.overlay->setActive(false);
}
BENCHMARK(BM_OverlayRingTickAndPaint)->Unit(benchmark::kMicrosecond);

void BM_BareXlibRingLinesAndDiscs(benchmark::State& state) {
    Scene& s = scene();
    s.overlay->setActive(true);
    CapturePainter capture;
    PaintEvent event(&capture, {0, 0, kWidth, kHeight});
    s.overlay->paintEvent(&event);
    s.overlay->setActive(false);
    Display* display = s.view.display();
    const Window window = s.view.window->nativeHandle();
    const Pixmap pixmap =
        XCreatePixmap(display, window, kWidth, kHeight, DefaultDepth(display, DefaultScreen(display)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    for (auto _ : state) {
        for (const Primitive& p : capture.primitives) {
            XSetForeground(display, gc, p.colour);
            switch (p.kind) {
            case Primitive::Rect:
                XFillRectangle(display, pixmap, gc, p.x, p.y, static_cast<unsigned>(p.width),
                               static_cast<unsigned>(p.height));
                break;
            case Primitive::Disc:
                XFillArc(display, pixmap, gc, p.x, p.y, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height),
                         0, 360 * 64);
                break;
            case Primitive::Line:
                XSetLineAttributes(display, gc, static_cast<unsigned>(p.lineWidth), LineSolid, CapRound, JoinRound);
                XDrawLine(display, pixmap, gc, p.x, p.y, p.width, p.height);
                break;
            }
        }
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        XSync(display, False);
    }
    state.counters["primitives"] = static_cast<double>(capture.primitives.size());
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_BareXlibRingLinesAndDiscs)->Unit(benchmark::kMicrosecond);

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One second of the running loop with the spinner at 18 ms; the share of one core the
// process used, and the ticks that came.
void BM_OverlayAnimatingCpuShare(benchmark::State& state) {
    Scene& s = scene();
    s.overlay->setActive(true);
    double share = 0;
    long ticks = 0;
    for (auto _ : state) {
        const long before = s.fires;
        const double cpu = processCpuSeconds();
        const auto wall = std::chrono::steady_clock::now();
        s.run(std::chrono::milliseconds(1000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        share = 100.0 * (processCpuSeconds() - cpu) / seconds;
        ticks = s.fires - before;
    }
    s.overlay->setActive(false);
    state.counters["cpu_percent"] = share;
    state.counters["ticks_per_s"] = static_cast<double>(ticks);
}
BENCHMARK(BM_OverlayAnimatingCpuShare)->Iterations(3)->Unit(benchmark::kMillisecond);

// Half a second inactive, then half a second active under a hidden window: no fires.
void BM_OverlayTimerFiresWhileIdle(benchmark::State& state) {
    Scene& s = scene();
    long fires = 0;
    for (auto _ : state) {
        const long before = s.fires;
        s.overlay->setActive(false);
        s.run(std::chrono::milliseconds(500));
        s.holder->hide();
        s.overlay->setActive(true);
        s.run(std::chrono::milliseconds(500));
        s.overlay->setActive(false);
        s.holder->show();
        fires = s.fires - before;
    }
    state.counters["fires"] = static_cast<double>(fires);
}
BENCHMARK(BM_OverlayTimerFiresWhileIdle)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
