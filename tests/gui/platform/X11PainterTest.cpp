#include "X11PainterFixture.h"

#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11BackbufferStore.h"

#include <stdexcept>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace x11_painter_test {

using namespace kalyx::test;

namespace {

const KaColor kRed{255, 0, 0};
const KaColor kGreen{0, 255, 0};
const KaColor kBlue{0, 0, 255};

using X11Painter = X11PainterTest;

TEST_F(X11Painter, ZeroSizedPaintBindsOnePixel) {
    KaX11Painter painter;
    ASSERT_TRUE(painter.begin(paintEvent(0, 0)));
    EXPECT_EQ(painter.width(), 1);
    EXPECT_EQ(painter.height(), 1);
    EXPECT_NE(painter.backBuffer(), 0u);
    EXPECT_FALSE(painter.drawNativeVideoFrame({0, 0, 1, 1}, KaVideoFrame{}));
    painter.end();
    EXPECT_EQ(painter.display(), nullptr);
    EXPECT_EQ(painter.backBuffer(), 0u);
}

TEST_F(X11Painter, AWindowWiderThanTheServerTakesPaintsUpToItsClampedEdge) {
    // The window is clamped to 32,767 pixels; a back buffer asked for 40,000 would not exist.
    KaX11PlatformWindow* wide = makeWindow(40000, 100, {});
    showAndWait(wide);
    const Window id = wide->nativeHandle();
    KaX11Painter painter;
    ASSERT_TRUE(painter.begin({{0, 0, 40000, 100}, {40000, 100}, id, 0, display}));
    EXPECT_EQ(painter.width(), 32767);
    EXPECT_EQ(painter.height(), 100);
    painter.fillRect({100, 10, 20, 20}, kRed, kRed, 0);
    painter.fillRect({32000, 10, 20, 20}, kBlue, kBlue, 0);
    painter.fillRect({39000, 10, 20, 20}, kGreen, kGreen, 0); // past the edge: nothing, no error
    const std::uint64_t buffer = painter.backBuffer();
    ASSERT_NE(buffer, 0u);
    EXPECT_EQ(pixel(buffer, 105, 15), 0xFF0000u);
    EXPECT_EQ(pixel(buffer, 32005, 15), 0x0000FFu);
    EXPECT_EQ(pixel(buffer, 32766, 50), kBackground);
    painter.end();
    // Presented: the visible part of the window shows it.
    EXPECT_TRUE(waitUntil([&] { return peer->pixel(id, 105, 15) == 0xFF0000u; }));
}

TEST_F(X11Painter, PaintersOfOneWindowShareTheBuffer) {
    std::uint64_t pixmap = 0;
    {
        auto first = bound();
        first->fillRect({10, 10, 20, 20}, kRed, kRed, 0);
        pixmap = first->backBuffer();
        first->end();
    }
    auto second = bound();
    EXPECT_EQ(second->backBuffer(), pixmap);
    second->fillRect({50, 10, 20, 20}, kBlue, kBlue, 0);
    const Pixels pixels = grab(pixmap);
    EXPECT_EQ(pixels.at(15, 15), 0xFF0000u);
    EXPECT_EQ(pixels.at(55, 15), 0x0000FFu);
    EXPECT_EQ(pixels.at(100, 100), kBackground);
}

TEST_F(X11Painter, ResizedTargetStartsFromABlankBuffer) {
    auto painter = bound(400, 300);
    painter->clear(kRed);
    const std::uint64_t old = painter->backBuffer();
    painter->end();
    ASSERT_TRUE(painter->begin(paintEvent(500, 300)));
    EXPECT_NE(painter->backBuffer(), old);
    const Pixels pixels = grab(painter->backBuffer(), 500, 300);
    EXPECT_EQ(pixels.count({0, 0, 500, 300}, kBackground), 500 * 300);
}

TEST_F(X11Painter, ClipStackIntersectsAndRestores) {
    auto painter = bound();
    painter->pushClipRect({10, 10, 100, 100});
    painter->pushClipRect({50, 50, 100, 100});
    ASSERT_EQ(painter->clipStack().size(), 2u);
    EXPECT_EQ(painter->clipStack().back(), (KaX11Painter::ClipRect{50, 50, 60, 60}));
    painter->clear(kGreen);
    Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({0, 0, 400, 300}, 0x00FF00), 60 * 60);
    EXPECT_EQ(pixels.box(0x00FF00), (KaRect{50, 50, 60, 60}));
    painter->popClipRect();
    EXPECT_EQ(painter->clipStack().back(), (KaX11Painter::ClipRect{10, 10, 100, 100}));
    painter->clear(kBlue);
    EXPECT_EQ(grab(painter->backBuffer()).box(0x0000FF), (KaRect{10, 10, 100, 100}));
    painter->popClipRect();
    painter->popClipRect(); // one too many: nothing
    EXPECT_TRUE(painter->clipStack().empty());
    painter->clear(kRed);
    EXPECT_EQ(grab(painter->backBuffer()).count({0, 0, 400, 300}, 0xFF0000), 400 * 300);
    // A clip of negative size is empty, and so is everything nested in it.
    painter->pushClipRect({0, 0, -5, -5});
    painter->pushClipRect({0, 0, 100, 100});
    painter->clear(kGreen);
    EXPECT_EQ(grab(painter->backBuffer()).count({0, 0, 400, 300}, 0x00FF00), 0);
}

TEST_F(X11Painter, BeginClearsAClipLeftByAnAbandonedPaint) {
    {
        auto painter = bound();
        painter->pushClipRect({0, 0, 10, 10});
        // Left as if by an exception: no pop.
    }
    auto painter = bound();
    painter->clear(kRed);
    EXPECT_EQ(grab(painter->backBuffer()).count({0, 0, 400, 300}, 0xFF0000), 400 * 300);
}

TEST_F(X11Painter, DashedRectangleClampsItsDashesAndLeavesSolidLinesBehind) {
    auto painter = bound();
    painter->drawDashedRect({10, 10, 100, 50}, kRed, 1, 0, -3);
    Pixels pixels = grab(painter->backBuffer());
    // 4 on, 4 off along the top edge.
    for (int x = 10; x < 42; ++x)
        EXPECT_EQ(pixels.at(x, 10), ((x - 10) % 8) < 4 ? 0xFF0000u : kBackground) << x;
    painter->drawRect({10, 100, 100, 50}, kBlue, 1);
    pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({10, 100, 101, 1}, 0x0000FF), 101);
    // 300 is more than a byte can say: the dash is 255, not 44.
    painter->drawDashedRect({0, 200, 300, 50}, kGreen, 1, 300, 300);
    pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({0, 200, 256, 1}, 0x00FF00), 255);
    // Not positive sizes draw nothing.
    painter->drawDashedRect({300, 10, 0, 50}, kGreen, 1, 4, 4);
    EXPECT_EQ(grab(painter->backBuffer()).count({250, 0, 150, 100}, 0x00FF00), 0);
}

TEST_F(X11Painter, FillRectOutlinesOnlyWithABorderWidth) {
    auto painter = bound();
    painter->fillRect({10, 10, 50, 50}, kRed, kBlue, 0);
    painter->fillRect({100, 10, 50, 50}, kRed, kBlue, 1);
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.at(10, 10), 0xFF0000u);
    EXPECT_EQ(pixels.at(59, 59), 0xFF0000u);
    EXPECT_EQ(pixels.at(60, 60), kBackground);
    EXPECT_EQ(pixels.at(100, 10), 0x0000FFu);
    EXPECT_EQ(pixels.at(150, 60), 0x0000FFu); // XDrawRectangle's far edge is inclusive
    EXPECT_EQ(pixels.at(120, 30), 0xFF0000u);
}

TEST_F(X11Painter, ColoursAreClampedBeforeTheyAreCombined) {
    EXPECT_EQ(KaX11Painter::pixelOf({300, -20, 256}), 0xFF00FFu);
    EXPECT_EQ(KaX11Painter::pixelOf({1, 2, 3}), 0x010203u);
    auto painter = bound();
    painter->fillRect({0, 0, 10, 10}, {256, 0, 0}, {}, 0);
    EXPECT_EQ(pixel(painter->backBuffer(), 5, 5), 0xFF0000u);
}

TEST_F(X11Painter, NegativeAndHugeGeometryStaysInItsPlace) {
    auto painter = bound();
    painter->fillRect({20, 20, -10, 50}, kRed, kRed, 3);
    painter->fillRect({20, 20, 50, -10}, kRed, kRed, 3);
    painter->drawRect({20, 20, -10, -10}, kRed, 1);
    painter->fillEllipse({20, 20, -10, 10}, kRed, kRed, 1);
    painter->drawEllipse({20, 20, 10, -10}, kRed, 1);
    painter->fillRoundedRect({20, 20, -30, 30}, 5, kRed, kRed, 1);
    painter->fillRoundedRect({20, 20, 30, -30}, 1, 2, 3, 4, kRed, kRed, 1);
    EXPECT_EQ(grab(painter->backBuffer()).count({0, 0, 400, 300}, kBackground), 400 * 300);

    // A band far wider than 16 bits covers its rows and nothing else.
    painter->fillRect({-100000, 50, 200000, 10}, kRed, kRed, 0);
    Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({0, 50, 400, 10}, 0xFF0000), 4000);
    EXPECT_EQ(pixels.count({0, 0, 400, 300}, 0xFF0000), 4000);
    // Far away: nothing lands in the buffer (no wrap-around).
    painter->fillRect({70000, 100, 10, 10}, kBlue, kBlue, 1);
    painter->fillRect({100, 65636, 10, 10}, kBlue, kBlue, 1);
    painter->drawLine(-70000, 200, 70000, 200, kBlue, 1);
    pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({0, 0, 400, 300}, 0x0000FF), 400);
    EXPECT_EQ(pixels.count({0, 200, 400, 1}, 0x0000FF), 400);
    // Huge radii and line widths are bounded.
    painter->fillRoundedRect({300, 100, 50, 50}, INT_MAX, kGreen, kGreen, 0);
    pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.at(325, 125), 0x00FF00u);
    EXPECT_EQ(pixels.at(300, 100), kBackground);
    painter->drawLine(0, 0, 5, 5, kGreen, -7); // width 1
    painter->drawRect({10, 250, 20, 20}, kGreen, INT_MAX);
    XSync(display, False); // an X error would end the process here
}

TEST_F(X11Painter, PresentsOnlyAtEnd) {
    showAndWait(window);
    const Window id = window->nativeHandle();
    auto painter = bound();
    painter->fillRect({0, 0, 100, 100}, kRed, kRed, 0);
    painter->finalize();
    painter->flush();
    EXPECT_EQ(pixel(id, 50, 50), kBackground);
    painter->end();
    EXPECT_EQ(pixel(id, 50, 50), 0xFF0000u);
    // A painter dropped while bound still presents its frame.
    {
        auto dropped = bound();
        dropped->fillRect({0, 0, 100, 100}, kBlue, kBlue, 0);
    }
    EXPECT_EQ(pixel(id, 50, 50), 0x0000FFu);
}

// Inside the pump a present leaves the flush to the pump, which sends the frames of
// all its events once the queue is drained; outside it a present flushes at once.
// The peer reads the window without this connection being touched after the pump.
TEST_F(X11Painter, FramesPaintedInThePumpReachTheServerWhenThePumpReturns) {
    KaColor colour = kRed;
    int paints = 0;
    KaWindowCallbacks callbacks;
    callbacks.onPaint = [&](const KaPlatformPaintEvent& event) {
        KaX11Painter painter;
        ASSERT_TRUE(painter.begin(event));
        painter.fillRect(event.dirtyRect, colour, colour, 0);
        painter.end();
        ++paints;
    };
    KaX11PlatformWindow* painted = makeWindow(120, 60, callbacks);
    showAndWait(painted);
    const Window id = painted->nativeHandle();
    ASSERT_TRUE(pollUntil([&] { return peer->pixel(id, 60, 30) == 0xFF0000u; }, [&] { pumpOnce(); }));

    colour = kBlue;
    paints = 0;
    const KaRect series[] = {{0, 0, 10, 10}, {50, 20, 10, 10}, {110, 50, 10, 10}};
    for (int i = 0; i < 3; ++i) {
        XEvent event{};
        event.xexpose.type = Expose;
        event.xexpose.window = id;
        event.xexpose.x = series[i].x;
        event.xexpose.y = series[i].y;
        event.xexpose.width = series[i].width;
        event.xexpose.height = series[i].height;
        event.xexpose.count = 2 - i;
        peer->sendEvent(id, event);
    }
    ASSERT_TRUE(pollUntil([&] { return paints == 3; }, [&] { integration->processPlatformEvents(); }));
    // Only the peer from here: the server may still be reading what the pump sent.
    const auto shows = [&](int x, int y, unsigned long value) {
        return waitUntil([&] { return peer->pixel(id, x, y) == value; });
    };
    for (const KaRect& rect : series)
        EXPECT_TRUE(shows(rect.x + 5, rect.y + 5, 0x0000FF)) << rect.x;
    EXPECT_EQ(peer->pixel(id, 30, 30), 0xFF0000u);

    // The pump's deferral ended with it.
    KaX11Painter outside;
    ASSERT_TRUE(outside.begin({{30, 30, 10, 10}, {120, 60}, id, 0, display}));
    outside.fillRect({30, 30, 10, 10}, kGreen, kGreen, 0);
    outside.end();
    EXPECT_TRUE(shows(35, 35, 0x00FF00));
}

// What a paint copies to the window: its dirty rectangle and whatever it drew, as far
// as the clip let it. The window is first painted green behind the buffer's back, so
// every pixel that turns to the buffer's colour was presented.
struct PresentCase {
    const char* name;
    KaRect dirty;
    KaRect clip; // none when empty
    KaRect fill; // nothing drawn when empty
    KaRect presented;
    KaRect untouched;
};

TEST_F(X11Painter, PresentsTheDirtyRectangleAndWhatWasDrawn) {
    showAndWait(window);
    const Window id = window->nativeHandle();
    // Binds the buffer at the window's size, so no case starts from a new one.
    bound()->end();
    const PresentCase cases[] = {
        {"clipped to the dirty rectangle",
         {100, 100, 100, 30},
         {100, 100, 100, 30},
         {0, 0, 400, 300},
         {100, 100, 100, 30},
         {0, 0, 100, 100}},
        {"nothing drawn: the buffer still refreshes the dirty part",
         {200, 50, 40, 40},
         {},
         {},
         {200, 50, 40, 40},
         {250, 50, 40, 40}},
        {"drawn without a clip: anywhere, so all of it", {0, 0, 10, 10}, {}, {300, 200, 50, 50}, {0, 0, 400, 300}, {}},
        {"a clip beside the dirty rectangle",
         {0, 0, 10, 10},
         {50, 200, 30, 30},
         {0, 0, 400, 300},
         {50, 200, 30, 30},
         {100, 200, 50, 50}},
        {"an empty dirty rectangle means the whole window", {0, 0, 0, 0}, {}, {}, {0, 0, 400, 300}, {}},
        {"a dirty rectangle past the edges is cut to the window",
         {380, 280, 500, 500},
         {},
         {},
         {380, 280, 20, 20},
         {300, 200, 50, 50}},
    };
    for (const PresentCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto reset = bound();
            reset->clear(kRed);
        }
        GC gc = XCreateGC(display, id, 0, nullptr);
        XSetForeground(display, gc, 0x00FF00);
        XFillRectangle(display, id, gc, 0, 0, 400, 300);
        XFreeGC(display, gc);
        KaX11Painter painter;
        ASSERT_TRUE(painter.begin({c.dirty, {400, 300}, id, 0, display}));
        if (c.clip.width > 0)
            painter.pushClipRect(c.clip);
        if (c.fill.width > 0)
            painter.fillRect(c.fill, kBlue, kBlue, 0);
        painter.end();
        const Pixels shown = grab(id);
        const int area = c.presented.width * c.presented.height;
        const int presented = shown.count(c.presented, 0xFF0000) + shown.count(c.presented, 0x0000FF);
        EXPECT_EQ(presented, area);
        if (c.untouched.width > 0) {
            EXPECT_EQ(shown.count(c.untouched, 0x00FF00), c.untouched.width * c.untouched.height);
        }
    }
}

TEST_F(X11Painter, ANewBufferIsPresentedWhole) {
    showAndWait(window);
    const Window id = window->nativeHandle();
    GC gc = XCreateGC(display, id, 0, nullptr);
    XSetForeground(display, gc, 0x00FF00);
    XFillRectangle(display, id, gc, 0, 0, 400, 300);
    XFreeGC(display, gc);
    KaX11Painter painter;
    // A size the buffer never had: the window gets all of the new buffer.
    ASSERT_TRUE(painter.begin({{0, 0, 5, 5}, {400, 299}, id, 0, display}));
    painter.pushClipRect({0, 0, 5, 5});
    painter.fillRect({0, 0, 5, 5}, kRed, kRed, 0);
    EXPECT_EQ(painter.presentRect(), (KaRect{0, 0, 400, 299}));
    painter.end();
    const Pixels shown = grab(id);
    EXPECT_EQ(shown.at(2, 2), 0xFF0000u);
    EXPECT_EQ(shown.count({5, 5, 395, 294}, kBackground), 395 * 294);
}

TEST_F(X11Painter, APainterWhoseBufferAnotherReplacedStaysValid) {
    auto first = bound(400, 300);
    first->fillRect({0, 0, 10, 10}, kRed, kRed, 0);
    {
        // Another size for the same window frees the first painter's pixmap.
        auto second = bound(300, 200);
        second->fillRect({0, 0, 10, 10}, kBlue, kBlue, 0);
        second->end();
    }
    first->pushClipRect({0, 0, 50, 50});
    first->fillRect({20, 20, 10, 10}, kGreen, kGreen, 0);
    first->popClipRect();
    const Pixels pixels = grab(first->backBuffer());
    EXPECT_EQ(pixels.at(25, 25), 0x00FF00u);
    first->end();
    XSync(display, False); // an X error (a freed pixmap drawn into) would end the process here
}

TEST_F(X11Painter, UnboundPainterDoesNothing) {
    KaX11Painter painter;
    const std::uint8_t bytes[4] = {};
    painter.clear(kRed);
    painter.fillRect({0, 0, 10, 10}, kRed, kRed, 1);
    painter.pushClipRect({0, 0, 5, 5});
    painter.popClipRect();
    painter.drawText({0, 0, 50, 20}, "abc", {}, kRed, KaFont{});
    painter.drawImage({0, 0, 1, 1}, KaImage{1, 1, 0, {0xFFFFFFFF}}, nullptr);
    EXPECT_FALSE(painter.drawBgra32({0, 0, 1, 1}, bytes, 1, 1, 4));
    painter.flush();
    painter.end();
    EXPECT_TRUE(painter.clipStack().empty());
    // A paint event without a display binds nothing.
    EXPECT_FALSE(painter.begin(KaPlatformPaintEvent{{0, 0, 10, 10}, {10, 10}, window->nativeHandle(), 0, nullptr}));
}

TEST_F(X11Painter, PainterOfADestroyedWindowStaysSilent) {
    KaX11PlatformWindow* doomed = makeWindow(100, 100, {});
    const std::uint64_t id = doomed->nativeHandle();
    KaX11Painter painter;
    ASSERT_TRUE(painter.begin({{0, 0, 100, 100}, {100, 100}, id, 0, display}));
    painter.pushClipRect({0, 0, 50, 50});
    windows.pop_back(); // destroys the window and its buffer
    EXPECT_FALSE(KaX11BackbufferStore::contains(display, id));
    painter.fillRect({0, 0, 10, 10}, kRed, kRed, 1);
    painter.popClipRect();
    const std::uint8_t bytes[4] = {};
    EXPECT_FALSE(painter.drawBgra32({0, 0, 1, 1}, bytes, 1, 1, 4));
    painter.end();
    EXPECT_FALSE(KaX11BackbufferStore::contains(display, id)); // not recreated
    XSync(display, False);                                     // an X error would end the process here
}

TEST_F(X11Painter, PainterBoundAcrossShutdownStaysSilent) {
    std::unique_ptr<KaPlatformPainter> painter(integration->createPainter());
    ASSERT_TRUE(painter->begin(paintEvent()));
    Display* old = display;
    const std::uint64_t id = window->nativeHandle();
    integration->shutdown();
    EXPECT_FALSE(KaX11BackbufferStore::contains(old, id));
    painter->fillRect({0, 0, 10, 10}, kRed, kRed, 1);
    painter->drawText({0, 0, 10, 10}, "abc", {}, kRed, KaFont{});
    painter->flush();
    painter->end();
    EXPECT_FALSE(KaX11BackbufferStore::contains(old, id));
    painter.reset();
    // A closed integration makes no painters.
    try {
        KaScopedPlatformPainter scoped(integration, paintEvent());
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "X11 backend must be initialized before creating a painter.");
    }
    windows.clear();
    integration->initialize(application.get());
}

TEST_F(X11Painter, ScopedPainterPresentsWhenItsScopeEnds) {
    showAndWait(window);
    {
        KaScopedPlatformPainter scoped(integration, paintEvent());
        ASSERT_NE(scoped.painter(), nullptr);
        scoped->fillRect({0, 0, 40, 40}, kGreen, kGreen, 0);
        EXPECT_EQ(pixel(window->nativeHandle(), 20, 20), kBackground);
    }
    EXPECT_EQ(pixel(window->nativeHandle(), 20, 20), 0x00FF00u);
}

} // namespace

} // namespace x11_painter_test
