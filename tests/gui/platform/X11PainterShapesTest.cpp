/*
 * Draws shapes, images and text with the painter, then reads the back buffer through grab() and
 * compares pixels. Simple shapes are checked at chosen points. Rounded rectangles and polygons are
 * drawn a second time by plain Xlib calls into a reference pixmap and compared pixel by pixel, and
 * text is located from the font's own metrics. Painters of one window share its back buffer, so a
 * loop that binds a new painter in each round clears the buffer before drawing.
 */
#include "X11PainterFixture.h"

#include "gui/platform/KaLinuxFontCache.h"
#include "support/KaXftTestMetrics.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace x11_painter_shapes_test {

using namespace kalyx::test;

namespace {

// Where a test fills with kRed and outlines with kBlue, a pixel's value tells which of the two
// steps painted it: 0xFF0000 is fill, 0x0000FF is border.
const KaColor kRed{255, 0, 0};
const KaColor kBlue{0, 0, 255};
const KaColor kBlack{0, 0, 0};

using X11PainterShapes = X11PainterTest;

// Both helpers are limited at each end. A radius is cut to half the shorter side, so 30 on a 100
// by 40 rectangle becomes 20, and a negative one becomes 0. The segment counts fit three per pixel
// of radius, held between 12 and 64: radius 5 gives 15, radius 1 gives 12 instead of 3.
TEST(X11PainterGeometry, RoundedRadiusAndSegments) {
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 100, 40}, 30), 20);
    EXPECT_EQ(KaX11Painter::arcSegments(20), 60);
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 10, 10}, 50), 5);
    EXPECT_EQ(KaX11Painter::arcSegments(5), 15);
    EXPECT_EQ(KaX11Painter::arcSegments(1), 12);
    EXPECT_EQ(KaX11Painter::arcSegments(1000), 64);
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 100, 40}, -4), 0);
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 100, 40}, INT_MAX), 20);
    // X takes 16-bit coordinates. Cutting 70000 to 16 bits would give 4464, a place inside a large
    // window; saturating keeps it far outside. The lower limit is -32767, so the range is
    // symmetric.
    EXPECT_EQ(KaX11Painter::saturateCoordinate(70000), 32767);
    EXPECT_EQ(KaX11Painter::saturateCoordinate(-70000), -32767);
}

TEST_F(X11PainterShapes, RoundedCornersLeaveTheCornerPixel) {
    auto painter = bound();
    // The rectangle covers columns 20 to 119 and rows 20 to 59, which is why the far corners are
    // read at 119 and 59. The arc leaves the corner pixels alone, while (70, 20), halfway along
    // the top edge, must be filled.
    painter->fillRoundedRect({20, 20, 100, 40}, 10, kRed, kRed, 0);
    // Top corners rounded, bottom ones sharp.
    painter->fillRoundedRect({200, 20, 100, 40}, 8, 8, 0, 0, kRed, kRed, 0);
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.at(20, 20), kBackground);
    EXPECT_EQ(pixels.at(119, 20), kBackground);
    EXPECT_EQ(pixels.at(20, 59), kBackground);
    EXPECT_EQ(pixels.at(70, 40), 0xFF0000u);
    EXPECT_EQ(pixels.at(70, 20), 0xFF0000u);
    EXPECT_EQ(pixels.at(200, 20), kBackground);
    EXPECT_EQ(pixels.at(299, 20), kBackground);
    EXPECT_EQ(pixels.at(200, 59), 0xFF0000u);
    EXPECT_EQ(pixels.at(299, 59), 0xFF0000u);
}

// A rounded border stays inside its rectangle: what is drawn is what a repaint of the
// rectangle covers, so an old focus border never stays behind on the last column.
TEST_F(X11PainterShapes, RoundedBordersStayInsideTheRectangle) {
    // Odd and even widths split differently around the outline's path, so both kinds are tried.
    for (int borderWidth : {1, 2, 3}) {
        SCOPED_TRACE(borderWidth);
        auto painter = bound();
        // The buffer still holds the shapes of the previous width; without this their pixels could
        // pass or fail the checks for the current one.
        painter->clear(KaColor{249, 249, 249});
        const KaRect rect{20, 20, 100, 40};
        painter->fillRoundedRect(rect, 9, kRed, kBlue, borderWidth);
        painter->fillRoundedRect({20, 100, 100, 40}, 9, 2, 9, 2, kRed, kBlue, borderWidth);
        const Pixels pixels = grab(painter->backBuffer());
        for (const int top : {20, 100}) {
            // Walks the ring of pixels one step outside each shape. The shapes cover columns 20 to
            // 119, so columns 19 and 120 must stay background, and likewise the rows top - 1 and
            // top + 40.
            for (int y = top - 1; y <= top + 40; ++y) {
                EXPECT_EQ(pixels.at(19, y), kBackground) << "left of " << y;
                EXPECT_EQ(pixels.at(120, y), kBackground) << "right of " << y;
            }
            for (int x = 19; x <= 120; ++x) {
                EXPECT_EQ(pixels.at(x, top - 1), kBackground) << "above " << x;
                EXPECT_EQ(pixels.at(x, top + 40), kBackground) << "below " << x;
            }
            // Row top + 20 and column 70 meet the edges on their straight parts, away from the
            // arcs, so border is expected here for each radius used above.
            EXPECT_EQ(pixels.at(20, top + 20), 0x0000FFu) << "the first column is border";
            EXPECT_EQ(pixels.at(119, top + 20), 0x0000FFu) << "the last column is border";
            EXPECT_EQ(pixels.at(70, top + 39), 0x0000FFu) << "the last row is border";
            EXPECT_EQ(pixels.at(70, top + 20), 0xFF0000u);
        }
    }
}

// Each pair is drawn 100 pixels apart, so a pixel and its partner at x + 100 belong to the same
// place in both forms. Four equal radii must match the one-radius form, and four zeros must match
// fillRect.
TEST_F(X11PainterShapes, FourRadiiFormsMatchTheirSimplerForms) {
    auto painter = bound();
    painter->fillRoundedRect({10, 10, 60, 40}, 6, 6, 6, 6, kRed, kBlue, 1);
    painter->fillRoundedRect({110, 10, 60, 40}, 6, kRed, kBlue, 1);
    painter->fillRoundedRect({10, 110, 60, 40}, 0, 0, 0, 0, kRed, kBlue, 0);
    painter->fillRect({110, 110, 60, 40}, kRed, kBlue, 0);
    const Pixels pixels = grab(painter->backBuffer());
    // Covers the shapes with a margin to the left, right and above. ASSERT ends the test at the
    // first difference, so a broken shape doesn't report thousands of pixels.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 80; ++x) {
            ASSERT_EQ(pixels.at(x, y), pixels.at(x + 100, y)) << x << "," << y;
            ASSERT_EQ(pixels.at(x, y + 100), pixels.at(x + 100, y + 100)) << x << "," << y;
        }
    // Two blank areas would match as well, so these two reads prove that something was drawn. The
    // first is the very corner of the shape with zero radii, which has to be sharp.
    EXPECT_EQ(pixels.at(10, 110), 0xFF0000u);
    EXPECT_EQ(pixels.at(40, 10), 0x0000FFu); // the outline
}

// Every point of every corner arc, repeats included, filled and outlined by Xlib
// itself: the painter's rounded shapes must give exactly these pixels.
void referenceRoundedRect(Display* display, Pixmap target, const KaRect& rect, const long long radii[4], int n,
                          unsigned long fill, unsigned long border, int borderWidth) {
    constexpr double pi = std::numbers::pi;
    // right and bottom lie one past the last column and row. Filling a polygon in X leaves out its
    // right and bottom boundary pixels, so the fill still ends inside the rectangle.
    const long long x = rect.x, y = rect.y, right = x + rect.width, bottom = y + rect.height;
    // The corners go clockwise from the top left: top left, top right, bottom right, bottom left.
    // radii and starts use the same order, and the points form a proper outline only while all
    // three agree.
    const long long centres[4][2] = {{x + radii[0], y + radii[0]},
                                     {right - radii[1], y + radii[1]},
                                     {right - radii[2], bottom - radii[2]},
                                     {x + radii[3], bottom - radii[3]}};
    // Start angle of each corner's quarter turn. Because y grows downwards, increasing angles run
    // clockwise on the screen: pi is the leftmost point of the top left arc and 1.5 * pi its
    // topmost, from where the outline goes on to the top right corner.
    const double starts[4] = {pi, 1.5 * pi, 0, 0.5 * pi};
    std::vector<XPoint> points;
    for (int corner = 0; corner < 4; ++corner) {
        const long long r = radii[corner];
        // With radius 0 the centre is the corner itself, so one point stands for the whole arc.
        if (r <= 0) {
            points.push_back({static_cast<short>(centres[corner][0]), static_cast<short>(centres[corner][1])});
            continue;
        }
        const double a0 = starts[corner], a1 = starts[corner] + 0.5 * pi;
        // Both ends are included, so n segments give n + 1 points: 61 for n = 60. Small radii
        // round several of them to the same pixel, and those repeats are kept.
        for (int i = 0; i <= n; ++i) {
            const double theta = a0 + (static_cast<double>(i) / n) * (a1 - a0);
            points.push_back(
                {static_cast<short>(std::llround(static_cast<double>(centres[corner][0]) + r * std::cos(theta))),
                 static_cast<short>(std::llround(static_cast<double>(centres[corner][1]) + r * std::sin(theta)))});
        }
    }
    GC gc = XCreateGC(display, target, 0, nullptr);
    XSetForeground(display, gc, fill);
    // Complex makes no promise to the server about the outline's shape, so the fill is right for
    // any set of radii.
    XFillPolygon(display, target, gc, points.data(), static_cast<int>(points.size()), Complex, CoordModeOrigin);
    // The check is needed because a line width of 0 doesn't mean "no line" to X: it draws a thin
    // one.
    if (borderWidth > 0) {
        XSetForeground(display, gc, border);
        XSetLineAttributes(display, gc, static_cast<unsigned>(borderWidth), LineSolid, CapRound, JoinRound);
        // XDrawLines doesn't close a path by itself. Ending on the first point draws the last edge
        // and lets the two ends join like any other corner. This comes after the fill, which
        // closes its polygon on its own.
        points.push_back(points.front());
        XDrawLines(display, target, gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
    }
    XFreeGC(display, gc);
}

// One shape of the comparison below, given at its unshifted place. Width 0 means no outline.
struct RoundedCase {
    KaRect rect;
    int radii[4]; // all four equal: the one-radius form
    int borderWidth;
};

TEST_F(X11PainterShapes, RoundedShapesMatchTheirEveryPointOutline) {
    // Besides ordinary shapes, the table holds radii that must be cut (3 on a 7 by 5 rectangle
    // becomes 2), corners of differing radii, a plain rectangle, and an empty one whose outline
    // shrinks to four copies of a single point.
    const RoundedCase cases[] = {
        {{10, 10, 120, 35}, {6, 6, 6, 6}, 1},     {{150, 10, 60, 40}, {10, 10, 10, 10}, 1},
        {{230, 10, 30, 30}, {1, 1, 1, 1}, 1},     {{280, 10, 50, 50}, {25, 25, 25, 25}, 3},
        {{10, 80, 80, 30}, {2, 2, 2, 2}, 0},      {{110, 80, 70, 40}, {10, 0, 4, 8}, 2},
        {{200, 80, 7, 5}, {3, 3, 3, 3}, 1},       {{230, 80, 90, 60}, {40, 40, 40, 40}, 1},
        {{10, 160, 200, 100}, {0, 12, 0, 12}, 1}, {{240, 160, 20, 20}, {0, 0, 0, 0}, 1},
        {{280, 160, 0, 0}, {0, 5, 5, 0}, 1},
    };
    // The same shapes again and again, moved by odd amounts: shapes drawn before may
    // be drawn from what the painter learnt of them, and must not differ by a pixel.
    const KaPoint shifts[] = {{0, 0}, {1, 3}, {-3, 2}, {7, -5}};
    const Pixmap reference = XCreatePixmap(display, window->nativeHandle(), 400, 300,
                                           static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
    for (const KaPoint& shift : shifts) {
        SCOPED_TRACE(testing::Message() << "moved by " << shift.x << "," << shift.y);
        auto painter = bound();
        painter->clear(KaColor{249, 249, 249});
        // A new pixmap has undefined contents, and from the second shift on it holds the previous
        // round's shapes. Both drawings have to start from the same background.
        GC blank = XCreateGC(display, reference, 0, nullptr);
        XSetForeground(display, blank, kBackground);
        XFillRectangle(display, reference, blank, 0, 0, 400, 300);
        XFreeGC(display, blank);
        for (const RoundedCase& c : cases) {
            const int* r = c.radii;
            const KaRect rect{c.rect.x + shift.x, c.rect.y + shift.y, c.rect.width, c.rect.height};
            // Chooses the overload under test and also the way the expected radii are worked out
            // below, since the two forms limit their radii differently.
            const bool uniform = r[0] == r[1] && r[1] == r[2] && r[2] == r[3];
            if (uniform)
                painter->fillRoundedRect(rect, r[0], kRed, kBlue, c.borderWidth);
            else
                painter->fillRoundedRect(rect, r[0], r[1], r[2], r[3], kRed, kBlue, c.borderWidth);
            // With a border the outline runs half the border's width inside the rectangle.
            const int bw = c.borderWidth;
            // For width 1 the 120 by 35 rectangle at (10, 10) keeps its origin and shrinks to 119
            // by 34, so the line runs along columns 10 and 129, the first and last inside. For
            // width 3 the 50 by 50 one at (280, 10) becomes 47 by 47 at (281, 11).
            const KaRect outline = bw <= 0 ? rect
                                           : KaRect{rect.x + bw / 2, rect.y + bw / 2, std::max(0, rect.width - bw),
                                                    std::max(0, rect.height - bw)};
            long long used[4];
            int segments = 0;
            if (uniform) {
                // The segment count comes from the radius of the full rectangle, the radius itself
                // also from the inset outline. For the 50 by 50 shape with border 3, one is 25 and
                // sets the segments, but the outline allows only 47 / 2 = 23, so 23 is drawn.
                const long long one = KaX11Painter::roundedRadius(rect, r[0]);
                std::fill(used, used + 4, std::min(one, KaX11Painter::roundedRadius(outline, r[0])));
                segments = KaX11Painter::arcSegments(one);
            } else {
                // Here all four corners share one segment count, taken from the largest radius the
                // outline allows and not from their own. For the 70 by 40 shape with border 2 the
                // outline is 68 by 38 and half is 19, so radii 10, 0, 4 and 8 pass unchanged.
                const long long half = std::min(outline.width, outline.height) / 2;
                for (int i = 0; i < 4; ++i)
                    used[i] = std::clamp<long long>(r[i], 0, half);
                segments = KaX11Painter::arcSegments(half);
            }
            // Reached by the 20 by 20 case with four zeros. The outline is drawn without asking
            // for its width, and width 0 would still give a thin line, so a square case in the
            // table needs a border of at least 1.
            if (uniform && used[0] <= 0) {
                // A rectangle: filled, then outlined with a mitred rectangle.
                GC gc = XCreateGC(display, reference, 0, nullptr);
                XSetForeground(display, gc, 0xFF0000);
                XFillRectangle(display, reference, gc, rect.x, rect.y, rect.width, rect.height);
                XSetForeground(display, gc, 0x0000FF);
                XSetLineAttributes(display, gc, static_cast<unsigned>(c.borderWidth), LineSolid, CapButt, JoinMiter);
                // Uses rect and not the inset outline. XDrawRectangle includes its far edge, so
                // unshifted this line runs along column 260 and row 180, one past the filled area.
                XDrawRectangle(display, reference, gc, rect.x, rect.y, rect.width, rect.height);
                XFreeGC(display, gc);
                continue;
            }
            referenceRoundedRect(display, reference, outline, used, segments, 0xFF0000, 0x0000FF, c.borderWidth);
        }
        const Pixels drawn = grab(painter->backBuffer());
        const Pixels expected = grab(reference);
        // Counts every differing pixel but describes only the first five, so a failure stays
        // readable.
        int differing = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                if (drawn.at(x, y) != expected.at(x, y) && differing++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << drawn.at(x, y) << " instead of "
                                  << expected.at(x, y);
        EXPECT_EQ(differing, 0);
        // Not vacuous: the shapes and their outlines are there.
        EXPECT_EQ(drawn.at(70 + shift.x, 27 + shift.y), 0xFF0000u);
        // Column 70 is the middle of the first case, 10 + 120 / 2, and row 10 its top border. Row
        // 27 in the line before is its middle row.
        EXPECT_EQ(drawn.at(70 + shift.x, 10 + shift.y), 0x0000FFu);
    }
    XFreePixmap(display, reference);
}

// Combs: one polygon row crosses every tooth, so a wide comb is more rectangles than
// the painter keeps and a narrow one fewer; drawn three times, each must match Xlib.
TEST_F(X11PainterShapes, PolygonsDrawnAgainMatchXlibHoweverManyRowsTheyCross) {
    // Triangular teeth that hang from a straight top edge at row 5, side by side, their tips
    // height pixels lower.
    struct Comb {
        int teeth;
        int toothWidth;
        int height;
        int borderWidth;
    };
    // The narrow comb needs at most about 40 * 4 = 160 row pieces, the wide one up to 250 * 60 =
    // 15000. Both fit the 400 by 300 buffer: the wide one ends at column 5 + 60 * 6 = 365.
    const Comb combs[] = {{4, 6, 40, 1}, {60, 6, 250, 2}};
    for (const Comb& comb : combs) {
        SCOPED_TRACE(testing::Message() << comb.teeth << " teeth");
        std::vector<KaPoint> points{{5, 5}};
        // Each tooth adds its tip and its right end; its left end is already the last point in the
        // list. The narrow comb starts (5, 5), (8, 45), (11, 5), (14, 45). The edge back to the
        // first point forms the top.
        for (int i = 0; i < comb.teeth; ++i) {
            const int left = 5 + i * comb.toothWidth;
            points.push_back({left + comb.toothWidth / 2, 5 + comb.height});
            points.push_back({left + comb.toothWidth, 5});
        }
        std::vector<XPoint> xpoints;
        for (const KaPoint& point : points)
            xpoints.push_back({static_cast<short>(point.x), static_cast<short>(point.y)});
        // The first pass draws a shape new to the test, the later ones repeat it exactly, so a
        // result that changes on repetition shows up under its pass number.
        for (int pass = 0; pass < 3; ++pass) {
            auto painter = bound();
            painter->clear(KaColor{249, 249, 249});
            painter->fillPolygon(points.data(), static_cast<int>(points.size()), kRed, kBlue, comb.borderWidth);
            const Pixmap reference =
                XCreatePixmap(display, window->nativeHandle(), 400, 300,
                              static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
            GC gc = XCreateGC(display, reference, 0, nullptr);
            XSetForeground(display, gc, kBackground);
            XFillRectangle(display, reference, gc, 0, 0, 400, 300);
            XSetForeground(display, gc, 0xFF0000);
            XFillPolygon(display, reference, gc, xpoints.data(), static_cast<int>(xpoints.size()), Complex,
                         CoordModeOrigin);
            XSetForeground(display, gc, 0x0000FF);
            XSetLineAttributes(display, gc, static_cast<unsigned>(comb.borderWidth), LineSolid, CapRound, JoinRound);
            // Closed in a copy, because the next pass fills from xpoints again and needs it as it
            // is.
            std::vector<XPoint> closed = xpoints;
            closed.push_back(closed.front());
            XDrawLines(display, reference, gc, closed.data(), static_cast<int>(closed.size()), CoordModeOrigin);
            XFreeGC(display, gc);
            const Pixels drawn = grab(painter->backBuffer());
            const Pixels expected = grab(reference);
            XFreePixmap(display, reference);
            int differing = 0;
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 400; ++x)
                    differing += drawn.at(x, y) != expected.at(x, y) ? 1 : 0;
            EXPECT_EQ(differing, 0) << "pass " << pass;
            // A quarter of the way down, a tooth still has three quarters of its 6 pixels, enough
            // for some fill to show between its two borders.
            EXPECT_EQ(drawn.at(5 + comb.toothWidth / 2, 5 + comb.height / 4), 0xFF0000u);
        }
    }
}

// Too few points or no array must draw nothing, not even the border of width 3 asked for here.
TEST_F(X11PainterShapes, PolygonsNeedThreePoints) {
    auto painter = bound();
    const KaPoint line[2] = {{0, 0}, {100, 100}};
    painter->fillPolygon(line, 2, kRed, kRed, 3);
    painter->fillPolygon(nullptr, 3, kRed, kRed, 3);
    EXPECT_EQ(grab(painter->backBuffer()).count({0, 0, 400, 300}, kBackground), 400 * 300);
    const KaPoint triangle[3] = {{10, 10}, {110, 10}, {10, 110}};
    painter->fillPolygon(triangle, 3, kRed, kBlue, 0);
    // Saturated, not wrapped: still the triangle above the diagonal y = x.
    const KaPoint far[3] = {{-100000, -100000}, {100000, -100000}, {100000, 100000}};
    // Saturated, the corners are (-32767, -32767), (32767, -32767) and (32767, 32767), which keeps
    // the diagonal on y = x. Keeping only the low 16 bits would turn -100000 into 31072 and 100000
    // into -31072, and the triangle would land on the other side of the diagonal.
    painter->fillPolygon(far, 3, kBlue, kBlue, 0);
    const Pixels pixels = grab(painter->backBuffer());
    // (30, 15) lies above the diagonal and inside the red triangle, so blue must have covered it.
    // (15, 30) lies below and has to keep its red.
    EXPECT_EQ(pixels.at(30, 15), 0x0000FFu);
    EXPECT_EQ(pixels.at(399, 0), 0x0000FFu);
    EXPECT_EQ(pixels.at(15, 30), 0xFF0000u);
    EXPECT_EQ(pixels.at(0, 299), kBackground);
}

TEST_F(X11PainterShapes, ImagesScaleAndBlendExactly) {
    auto painter = bound();
    // Pixels are written as alpha, red, green, blue, row by row: red and green above, blue and a
    // half transparent red below.
    const KaImage image{2, 2, 0, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FF0000}};
    // Doubling the size turns each source pixel into a 2 by 2 block. Colours aren't mixed across
    // block edges, so exact values can be expected.
    painter->drawImage({10, 10, 4, 4}, image, nullptr);
    const Pixels pixels = grab(painter->backBuffer());
    // Source over background 249 with alpha 128, in integers that round down: red is (255 * 128 +
    // 249 * 127) / 255 = 252, green and blue are 249 * 127 / 255 = 124. The source red is
    // multiplied by alpha here, so image colours are not premultiplied.
    const unsigned long blended =
        ((255u * 128 + 249u * 127) / 255) << 16 | ((249u * 127) / 255) << 8 | ((249u * 127) / 255);
    const unsigned long expected[4][4] = {{0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00},
                                          {0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00},
                                          {0x0000FF, 0x0000FF, blended, blended},
                                          {0x0000FF, 0x0000FF, blended, blended}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixels.at(10 + x, 10 + y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(pixels.at(14, 10), kBackground);
    EXPECT_EQ(pixels.at(9, 9), kBackground);
}

TEST_F(X11PainterShapes, ImageEdgeCases) {
    auto painter = bound();
    const KaImage image{2, 2, 0, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000}};
    // Alpha 0 shows the background unchanged.
    painter->drawImage({100, 100, 1, 1}, KaImage{1, 1, 0, {0x00123456}}, nullptr);
    // Missing pixels, empty sources and empty targets draw nothing.
    painter->drawImage({100, 110, 2, 2}, KaImage{2, 2, 0, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000}}, nullptr);
    const KaRect emptySource{0, 0, 0, 2};
    painter->drawImage({100, 120, 2, 2}, image, &emptySource);
    painter->drawImage({100, 130, 0, 2}, image, nullptr);
    painter->drawImage({100, 140, 2, 2}, KaImage{}, nullptr);
    Pixels pixels = grab(painter->backBuffer());
    // One count covers all five draws above, whose targets lie between rows 100 and 141 of this
    // area.
    EXPECT_EQ(pixels.count({90, 90, 30, 60}, kBackground), 30 * 60);

    // A target half outside the buffer draws its inside half.
    painter->drawImage({-2, 50, 4, 4}, image, nullptr);
    painter->drawImage({398, 298, 4, 4}, image, nullptr);
    // Source columns and rows before the image are black.
    const KaRect shifted{-1, -1, 2, 2};
    painter->drawImage({200, 50, 2, 2}, image, &shifted);
    // A huge target costs only its visible part.
    painter->drawImage({-1000000, -1000000, 2000000, 2000000}, KaImage{1, 1, 0, {0xFF0000FF}}, nullptr);
    pixels = grab(painter->backBuffer());
    // The huge image is opaque and covers the whole buffer, including the three draws before it.
    // Those are therefore repeated on a cleared buffer below, where their pixels can be read.
    EXPECT_EQ(pixels.count({0, 0, 400, 300}, 0x0000FF), 400 * 300);

    painter->clear({249, 249, 249});
    painter->drawImage({-2, 50, 4, 4}, image, nullptr);
    painter->drawImage({398, 298, 4, 4}, image, nullptr);
    painter->drawImage({200, 50, 2, 2}, image, &shifted);
    pixels = grab(painter->backBuffer());
    // Scaling is worked out for the whole target and then cut. Column 0 is the third of four
    // target columns, so it shows source column 2 * 2 / 4 = 1, green; starting over at the visible
    // edge would show red.
    EXPECT_EQ(pixels.at(0, 50), 0x00FF00u);
    EXPECT_EQ(pixels.at(1, 53), 0x000000u);
    EXPECT_EQ(pixels.at(2, 50), kBackground);
    // Only the upper left quarter of this target is inside, and that quarter is source pixel (0,
    // 0).
    EXPECT_EQ(pixels.at(398, 298), 0xFF0000u);
    EXPECT_EQ(pixels.at(399, 299), 0xFF0000u);
    // The source starts at (-1, -1), so three of the four target pixels fall before the image.
    // Only the last one reaches source pixel (0, 0), red.
    EXPECT_EQ(pixels.at(200, 50), 0x000000u);
    EXPECT_EQ(pixels.at(201, 50), 0x000000u);
    EXPECT_EQ(pixels.at(200, 51), 0x000000u);
    EXPECT_EQ(pixels.at(201, 51), 0xFF0000u);
}

TEST_F(X11PainterShapes, RawPixelsConvertScaleAndRefuseBadBuffers) {
    auto painter = bound();
    const std::uint8_t bgra[4] = {1, 2, 3, 0}; // blue, green, red, alpha (ignored)
    EXPECT_TRUE(painter->drawBgra32({10, 10, 1, 1}, bgra, 1, 1, 4));
    // Byte order in memory is the reverse of the pixel value: blue 1 ends up lowest and red 3
    // highest. The alpha byte of 0 doesn't make the pixel transparent.
    EXPECT_EQ(pixel(painter->backBuffer(), 10, 10), 0x030201u);
    EXPECT_TRUE(painter->drawBgra32({20, 20, 3, 3}, bgra, 1, 1, 4));
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({20, 20, 3, 3}, 0x030201), 9);

    std::vector<std::uint8_t> two(2 * 4 * 2, 0);
    // A row of two pixels needs 2 * 4 = 8 bytes, so a stride of 7 is refused. The calls after it
    // each spoil one other argument: the pointer, the source width, the target width.
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, two.data(), 2, 2, 7));
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, nullptr, 2, 2, 8));
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, two.data(), 0, 2, 8));
    EXPECT_FALSE(painter->drawBgra32({0, 0, -2, 2}, two.data(), 2, 2, 8));
    // Width times 4 doesn't fit an int here. Kept to 32 bits it would be -4, which is smaller than
    // any stride, so the size check has to be made in a wider type or before multiplying.
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, two.data(), INT_MAX, 2, INT_MAX));

    // Half outside: the inside half is put.
    const std::uint8_t row[8] = {0, 0, 255, 255, 255, 0, 0, 255}; // red, blue
    EXPECT_TRUE(painter->drawBgra32({-1, 100, 2, 1}, row, 2, 1, 8));
    // Red falls on column -1 and is cut; blue, the second source pixel, lands on column 0.
    EXPECT_EQ(pixel(painter->backBuffer(), 0, 100), 0x0000FFu);
    EXPECT_EQ(pixel(painter->backBuffer(), 1, 100), kBackground);
}

// The painter's text, located by the font's own metrics.
class X11PainterText : public X11PainterTest {
protected:
    // expected is the box of the glyphs' ink. x and width describe the pen instead: where it
    // starts and how far it advances, which can differ from the ink on either side.
    struct Ink {
        KaRect expected;
        int baseline = 0;
        int x = 0;
        int width = 0;
    };

    // Repeats the painter's placement from the font's metrics. Bit 1 centres across and bit 2
    // aligns right, bit 4 centres down and bit 8 aligns to the bottom; with none set the text sits
    // at the left and top. If both bits of a direction are set, centring wins.
    Ink inkOf(const KaRect& rect, const char* text, int flags) {
        KaXftFont* font = KaLinuxFontCache::acquire(display, KaFont{});
        EXPECT_NE(font, nullptr);
        const XGlyphInfo overall = kalyx::test::xftExtents(font, text);
        // Alignment goes by the advance, not by the ink's width.
        const int width = overall.xOff;
        int x = rect.x;
        if (flags & 1)
            x += (rect.width - width) / 2;
        else if (flags & 2)
            x += rect.width - width;
        // The baseline of top-aligned text, and the start for the centred case, which adds half
        // the spare height. With ascent 12, descent 4 and a height of 60 that is (60 - 16) / 2 =
        // 22 more, or rect.y + 34.
        int baseline = rect.y + font->ascent();
        if (flags & 4)
            baseline += (rect.height - (font->ascent() + font->descent())) / 2;
        else if (flags & 8)
            baseline = rect.y + rect.height - font->descent();
        // In XGlyphInfo x and y give the distance from the ink's upper left corner to the pen's
        // origin, so they are subtracted to get from the pen to the ink.
        return {{x - overall.x, baseline - overall.y, overall.width, overall.height}, baseline, x, width};
    }
};

TEST_F(X11PainterText, InkLiesWhereTheFontPlacesIt) {
    struct Case {
        int flags;
        KaRect rect;
    };
    const Case cases[] = {{1 | 4, {50, 40, 200, 60}}, {2 | 8, {50, 140, 200, 60}}, {0, {50, 220, 200, 60}}};
    for (const Case& c : cases) {
        auto painter = bound();
        painter->clear({249, 249, 249});
        painter->drawText(c.rect, "Hello", KaFlagSet<DrawTextFormat>(static_cast<std::uint32_t>(c.flags)), kBlack,
                          KaFont{});
        const Ink ink = inkOf(c.rect, "Hello", c.flags);
        // Anti-aliased edges may leave a glyph bitmap's outermost pixels uncovered.
        const KaRect box = grab(painter->backBuffer()).boxExcept(kBackground);
        // The first four checks keep the drawn box inside the expected one, the next four allow it
        // to fall short by one pixel at most on each side. Together they catch text that is
        // shifted as well as text that is cut.
        EXPECT_GE(box.x, ink.expected.x) << "flags " << c.flags;
        EXPECT_GE(box.y, ink.expected.y) << "flags " << c.flags;
        EXPECT_LE(box.x + box.width, ink.expected.x + ink.expected.width) << "flags " << c.flags;
        EXPECT_LE(box.y + box.height, ink.expected.y + ink.expected.height) << "flags " << c.flags;
        EXPECT_LE(box.x - ink.expected.x, 1) << "flags " << c.flags;
        EXPECT_LE(ink.expected.x + ink.expected.width - (box.x + box.width), 1) << "flags " << c.flags;
        EXPECT_LE(box.y - ink.expected.y, 1) << "flags " << c.flags;
        EXPECT_LE(ink.expected.y + ink.expected.height - (box.y + box.height), 1) << "flags " << c.flags;
        if (c.flags == (2 | 8)) {
            // What ends at the rectangle's right edge, 50 + 200 = 250, is the advance, not the
            // ink.
            EXPECT_EQ(ink.x + ink.width, c.rect.x + c.rect.width);
        }
    }
}

TEST_F(X11PainterText, UnderlinedFontDrawsItsLine) {
    auto painter = bound();
    KaFont font;
    font.underline = true;
    const KaRect rect{20, 20, 200, 40};
    painter->drawText(rect, "Hello", {}, kRed, font);
    // inkOf() measures the default font, so this relies on underlining leaving the text's position
    // and advance unchanged.
    const Ink ink = inkOf(rect, "Hello", 0);
    const Pixels pixels = grab(painter->backBuffer());
    // The line lies one row below the baseline and is as long as the advance. "Hello" has no
    // letter reaching below the baseline, so solid red along that row comes from the line, and the
    // pixel after it must be background.
    EXPECT_EQ(pixels.count({ink.x, ink.baseline + 1, ink.width, 1}, 0xFF0000), ink.width);
    EXPECT_EQ(pixels.at(ink.x + ink.width, ink.baseline + 1), kBackground);
}

TEST_F(X11PainterText, TextIsCutAtItsRectangle) {
    auto painter = bound();
    // Ten wide letters in 12 columns, 10 to 21, so the ink has to end at 22 at the latest.
    painter->drawText({10, 10, 12, 40}, "WWWWWWWWWW", {}, kBlack, KaFont{});
    const KaRect box = grab(painter->backBuffer()).boxExcept(kBackground);
    EXPECT_GT(box.width, 0);
    EXPECT_GE(box.x, 10);
    EXPECT_LE(box.x + box.width, 22);
    // A clip left on the stack would cut whatever is drawn next to these 12 columns.
    EXPECT_TRUE(painter->clipStack().empty());
}

TEST_F(X11PainterText, OddTextsDrawWithoutHarm) {
    auto painter = bound();
    painter->drawText({0, 0, 100, 20}, "", {}, kBlack, KaFont{});
    EXPECT_EQ(grab(painter->backBuffer()).count({0, 0, 400, 300}, kBackground), 400 * 300);
    // Not valid UTF-8: 0xFF and 0xFE never occur in it, and 0xC3 opens a two-byte sequence that
    // ends here.
    painter->drawText({0, 0, 100, 20}, "\xff\xfe\xc3", {}, kBlack, KaFont{});
    // Even at one pixel a character this is far wider than a 16-bit coordinate can say. Aligned
    // left its beginning is visible, aligned right its end, and both must leave ink in their rows.
    const KaString huge(2000000, 'x');
    painter->drawText({0, 100, 400, 30}, huge, {}, kBlack, KaFont{});
    painter->drawText({0, 200, 400, 30}, huge, KaFlagSet<DrawTextFormat>(DrawTextFormat::Right), kBlack, KaFont{});
    // The rectangle's middle is column 0, so the centred text straddles the left edge and only its
    // right half shows.
    painter->drawText({-100000, 250, 200000, 30}, "abc", KaFlagSet<DrawTextFormat>(DrawTextFormat::HCenter), kBlack,
                      KaFont{});
    // A family name made of one character beyond 16 bits and an enormous size, to try the font
    // lookup and the glyph drawing at their extremes.
    KaFont odd;
    odd.family = U"\U0001F600";
    odd.pixelSize = 100000;
    painter->drawText({0, 0, 400, 300}, "abc", {}, kBlack, odd);
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_GT(pixels.count({0, 100, 400, 30}, 0x000000), 100);
    EXPECT_GT(pixels.count({0, 200, 400, 30}, 0x000000), 100);
    // Anti-aliased: the visible part of "abc" is ink, not necessarily pure black.
    EXPECT_LT(pixels.count({0, 250, 30, 30}, kBackground), 30 * 30);
}

} // namespace

} // namespace x11_painter_shapes_test
