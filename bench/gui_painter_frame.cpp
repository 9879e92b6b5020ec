// One frame of the X11 painter into a 1260x820 back buffer: 1,000 rounded rectangles
// with a border and 1,000 20-byte texts clipped to their cells, then the presenting
// copy to the window and a round trip so that the server has done the work.
// Baseline: a bare Xlib program drawing the same outlines (the same arc points,
// computed per frame), the same clipped strings with bare Xft, the same copy and round trip.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11Painter.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// Both loops paint the same scene from cellOf: all shapes first, then all texts, then one copy
// from pixmap to window. The first goes through the painter, whose begin and end fall inside the
// timing; the second keeps its pixmap, contexts and Xft objects across passes and times only the
// drawing. They share a window from a fixture that is built on first use and not deleted. A change
// to the colours, radius or text of one loop has to be made in the other, or they stop being
// comparable.
constexpr int kWidth = 1260;
constexpr int kHeight = 820;
constexpr int kShapes = 1000;
// The Xft call passes this length as a literal 20, so the two must change together.
const char kText[] = "Item 0123456789 abcd"; // 20 bytes

// Spreads the cells while keeping them inside the window: x stays below 1140 and y below 790, so
// the far edges reach at most 1260 and 813. Cell 31 lands at x = 1147 % 1140 = 7, y = 1643 % 790 =
// 63. Cells overlap, so drawing order shows in the result.
KaRect cellOf(int i) {
    return {(i * 37) % (kWidth - 120), (i * 53) % (kHeight - 30), 120, 24};
}

struct Fixture {
    Fixture() {
        gui_bench::ensureServer();
        integration.initialize(nullptr);
        window.reset(integration.createWindow("frame", kWidth, kHeight, {}, {}));
        display = integration.display();
    }
    KaX11PlatformIntegration integration;
    std::unique_ptr<KaPlatformWindow> window;
    Display* display = nullptr;
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_KalyxPainterFrame(benchmark::State& state) {
    Fixture& f = fixture();
    // Made by hand to cover the whole window, so a frame can be drawn without waiting for an
    // Expose or running a loop.
    const KaPlatformPaintEvent event{
        {0, 0, kWidth, kHeight}, {kWidth, kHeight}, f.window->nativeHandle(), 0, f.display};
    const KaFont font;
    const KaString text = kText;
    const auto flags = KaFlagSet<DrawTextFormat>(DrawTextFormat::VCenter);
    KaX11Painter painter;
    for (auto _ : state) {
        painter.begin(event);
        painter.clear({249, 249, 249});
        for (int i = 0; i < kShapes; ++i)
            painter.fillRoundedRect(cellOf(i), 6, {255, 255, 255}, {59, 130, 246}, 1);
        for (int i = 0; i < kShapes; ++i)
            painter.drawText(cellOf(i), text, flags, {15, 23, 42}, font);
        painter.end();
        XSync(f.display, False);
    }
}
BENCHMARK(BM_KalyxPainterFrame)->Unit(benchmark::kMillisecond);

// Appends n + 1 points, both ends included. Since y grows downwards, rising angles turn clockwise
// on screen: with centre 6,6 and radius 6, pi gives 0,6 and 1.5 pi gives 6,0.
void appendArc(std::vector<XPoint>& points, int cx, int cy, int r, double a0, double a1, int n) {
    for (int i = 0; i <= n; ++i) {
        const double theta = a0 + (static_cast<double>(i) / n) * (a1 - a0);
        points.push_back({static_cast<short>(std::lround(cx + r * std::cos(theta))),
                          static_cast<short>(std::lround(cy + r * std::sin(theta)))});
    }
}

void BM_XlibFrame(benchmark::State& state) {
    Fixture& f = fixture();
    Display* display = f.display;
    const Window window = f.window->nativeHandle();
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap pixmap = XCreatePixmap(display, window, kWidth, kHeight, static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetGraphicsExposures(display, gc, False);
    GC blit = XCreateGC(display, window, 0, nullptr);
    // Otherwise each XCopyArea would report back with a NoExpose or GraphicsExpose event, and
    // nothing here reads them.
    XSetGraphicsExposures(display, blit, False);
    // Borrowed from the cache, so it is not closed at the end.
    XftFont* font = KaLinuxFontCache::acquire(display, KaFont{})->primary();
    XftDraw* draw = XftDrawCreate(display, pixmap, DefaultVisual(display, DefaultScreen(display)),
                                  DefaultColormap(display, DefaultScreen(display)));
    // The colour is filled in by hand, without a colormap allocation. Channels widen from 8 to 16
    // bits by repeating the byte: 0x17 becomes 0x1717.
    XftColor ink{};
    ink.pixel = 0x0F172A;
    ink.color = {0x0F0F, 0x1717, 0x2A2A, 0xFFFF};
    constexpr double pi = std::numbers::pi;
    std::vector<XPoint> points;
    for (auto _ : state) {
        XSetForeground(display, gc, 0xF9F9F9);
        XFillRectangle(display, pixmap, gc, 0, 0, kWidth, kHeight);
        for (int i = 0; i < kShapes; ++i) {
            const KaRect c = cellOf(i);
            const int r = 6;
            const int n = 18;
            points.clear();
            // Corners run top left, top right, bottom right, bottom left, so the straight sides
            // arise between the end of one arc and the start of the next. Four arcs of 19 points
            // make 76.
            appendArc(points, c.x + r, c.y + r, r, pi, 1.5 * pi, n);
            appendArc(points, c.x + c.width - r, c.y + r, r, 1.5 * pi, 2 * pi, n);
            appendArc(points, c.x + c.width - r, c.y + c.height - r, r, 0, 0.5 * pi, n);
            appendArc(points, c.x + r, c.y + c.height - r, r, 0.5 * pi, pi, n);
            XSetForeground(display, gc, 0xFFFFFF);
            XFillPolygon(display, pixmap, gc, points.data(), static_cast<int>(points.size()), Complex, CoordModeOrigin);
            XSetForeground(display, gc, 0x3B82F6);
            XSetLineAttributes(display, gc, 1, LineSolid, CapRound, JoinRound);
            // XFillPolygon closes the outline itself but XDrawLines does not, so the first point
            // is repeated, after the fill, as the 77th.
            points.push_back(points.front());
            XDrawLines(display, pixmap, gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
        }
        XSetForeground(display, gc, 0x0F172A);
        for (int i = 0; i < kShapes; ++i) {
            const KaRect c = cellOf(i);
            XRectangle clip{static_cast<short>(c.x), static_cast<short>(c.y), static_cast<unsigned short>(c.width),
                            static_cast<unsigned short>(c.height)};
            XftDrawSetClipRectangles(draw, 0, 0, &clip, 1);
            // Centres the line in the cell. With ascent 11, descent 3 and height 24 the baseline
            // is c.y + 11 + 5 = c.y + 16.
            const int baseline = c.y + font->ascent + (c.height - font->ascent - font->descent) / 2;
            XftDrawStringUtf8(draw, &ink, font, c.x, baseline, reinterpret_cast<const FcChar8*>(kText), 20);
            XftDrawSetClip(draw, nullptr);
        }
        XCopyArea(display, pixmap, window, blit, 0, 0, kWidth, kHeight, 0, 0);
        XSync(display, False);
    }
    // The Xft draw refers to the pixmap, so it goes first.
    XftDrawDestroy(draw);
    XFreeGC(display, gc);
    XFreeGC(display, blit);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_XlibFrame)->Unit(benchmark::kMillisecond);

} // namespace
