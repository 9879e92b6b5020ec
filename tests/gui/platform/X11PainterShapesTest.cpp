#include "X11PainterFixture.h"

#include "gui/platform/KaLinuxFontCache.h"

using namespace kalyx::test;

namespace {

const KaColor kRed{255, 0, 0};
const KaColor kBlue{0, 0, 255};
const KaColor kBlack{0, 0, 0};

using X11PainterShapes = X11PainterTest;

TEST(X11PainterGeometry, RoundedRadiusAndSegments) {
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 100, 40}, 30), 20);
    EXPECT_EQ(KaX11Painter::arcSegments(20), 60);
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 10, 10}, 50), 5);
    EXPECT_EQ(KaX11Painter::arcSegments(5), 15);
    EXPECT_EQ(KaX11Painter::arcSegments(1), 12);
    EXPECT_EQ(KaX11Painter::arcSegments(1000), 64);
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 100, 40}, -4), 0);
    EXPECT_EQ(KaX11Painter::roundedRadius({0, 0, 100, 40}, INT_MAX), 20);
    EXPECT_EQ(KaX11Painter::saturateCoordinate(70000), 32767);
    EXPECT_EQ(KaX11Painter::saturateCoordinate(-70000), -32767);
}

TEST_F(X11PainterShapes, RoundedCornersLeaveTheCornerPixel) {
    auto painter = bound();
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

TEST_F(X11PainterShapes, FourRadiiFormsMatchTheirSimplerForms) {
    auto painter = bound();
    painter->fillRoundedRect({10, 10, 60, 40}, 6, 6, 6, 6, kRed, kBlue, 1);
    painter->fillRoundedRect({110, 10, 60, 40}, 6, kRed, kBlue, 1);
    painter->fillRoundedRect({10, 110, 60, 40}, 0, 0, 0, 0, kRed, kBlue, 0);
    painter->fillRect({110, 110, 60, 40}, kRed, kBlue, 0);
    const Pixels pixels = grab(painter->backBuffer());
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 80; ++x) {
            ASSERT_EQ(pixels.at(x, y), pixels.at(x + 100, y)) << x << "," << y;
            ASSERT_EQ(pixels.at(x, y + 100), pixels.at(x + 100, y + 100)) << x << "," << y;
        }
    EXPECT_EQ(pixels.at(10, 110), 0xFF0000u);
    EXPECT_EQ(pixels.at(40, 10), 0x0000FFu); // the outline
}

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
    painter->fillPolygon(far, 3, kBlue, kBlue, 0);
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.at(30, 15), 0x0000FFu);
    EXPECT_EQ(pixels.at(399, 0), 0x0000FFu);
    EXPECT_EQ(pixels.at(15, 30), 0xFF0000u);
    EXPECT_EQ(pixels.at(0, 299), kBackground);
}

TEST_F(X11PainterShapes, ImagesScaleAndBlendExactly) {
    auto painter = bound();
    const KaImage image{2, 2, 0, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FF0000}};
    painter->drawImage({10, 10, 4, 4}, image, nullptr);
    const Pixels pixels = grab(painter->backBuffer());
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
    EXPECT_EQ(pixels.count({0, 0, 400, 300}, 0x0000FF), 400 * 300);

    painter->clear({249, 249, 249});
    painter->drawImage({-2, 50, 4, 4}, image, nullptr);
    painter->drawImage({398, 298, 4, 4}, image, nullptr);
    painter->drawImage({200, 50, 2, 2}, image, &shifted);
    pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.at(0, 50), 0x00FF00u);
    EXPECT_EQ(pixels.at(1, 53), 0x000000u);
    EXPECT_EQ(pixels.at(2, 50), kBackground);
    EXPECT_EQ(pixels.at(398, 298), 0xFF0000u);
    EXPECT_EQ(pixels.at(399, 299), 0xFF0000u);
    EXPECT_EQ(pixels.at(200, 50), 0x000000u);
    EXPECT_EQ(pixels.at(201, 50), 0x000000u);
    EXPECT_EQ(pixels.at(200, 51), 0x000000u);
    EXPECT_EQ(pixels.at(201, 51), 0xFF0000u);
}

TEST_F(X11PainterShapes, RawPixelsConvertScaleAndRefuseBadBuffers) {
    auto painter = bound();
    const std::uint8_t bgra[4] = {1, 2, 3, 0}; // blue, green, red, alpha (ignored)
    EXPECT_TRUE(painter->drawBgra32({10, 10, 1, 1}, bgra, 1, 1, 4));
    EXPECT_EQ(pixel(painter->backBuffer(), 10, 10), 0x030201u);
    EXPECT_TRUE(painter->drawBgra32({20, 20, 3, 3}, bgra, 1, 1, 4));
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({20, 20, 3, 3}, 0x030201), 9);

    std::vector<std::uint8_t> two(2 * 4 * 2, 0);
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, two.data(), 2, 2, 7));
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, nullptr, 2, 2, 8));
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, two.data(), 0, 2, 8));
    EXPECT_FALSE(painter->drawBgra32({0, 0, -2, 2}, two.data(), 2, 2, 8));
    EXPECT_FALSE(painter->drawBgra32({0, 0, 2, 2}, two.data(), INT_MAX, 2, INT_MAX));

    // Half outside: the inside half is put.
    const std::uint8_t row[8] = {0, 0, 255, 255, 255, 0, 0, 255}; // red, blue
    EXPECT_TRUE(painter->drawBgra32({-1, 100, 2, 1}, row, 2, 1, 8));
    EXPECT_EQ(pixel(painter->backBuffer(), 0, 100), 0x0000FFu);
    EXPECT_EQ(pixel(painter->backBuffer(), 1, 100), kBackground);
}

// The painter's text, located by the font's own metrics.
class X11PainterText : public X11PainterTest {
protected:
    struct Ink {
        KaRect expected;
        int baseline = 0;
        int x = 0;
        int width = 0;
    };

    Ink inkOf(const KaRect& rect, const char* text, int flags) {
        XFontStruct* font = KaLinuxFontCache::acquire(display, KaFont{});
        EXPECT_NE(font, nullptr);
        int direction = 0, ascent = 0, descent = 0;
        XCharStruct overall{};
        const int length = static_cast<int>(std::strlen(text));
        XTextExtents(font, text, length, &direction, &ascent, &descent, &overall);
        const int width = XTextWidth(font, text, length);
        int x = rect.x;
        if (flags & 1)
            x += (rect.width - width) / 2;
        else if (flags & 2)
            x += rect.width - width;
        int baseline = rect.y + font->ascent;
        if (flags & 4)
            baseline += (rect.height - (font->ascent + font->descent)) / 2;
        else if (flags & 8)
            baseline = rect.y + rect.height - font->descent;
        return {{x + overall.lbearing, baseline - overall.ascent, overall.rbearing - overall.lbearing,
                 overall.ascent + overall.descent},
                baseline,
                x,
                width};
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
        EXPECT_EQ(grab(painter->backBuffer()).box(0x000000), ink.expected) << "flags " << c.flags;
        if (c.flags == (2 | 8)) {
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
    const Ink ink = inkOf(rect, "Hello", 0);
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({ink.x, ink.baseline + 1, ink.width, 1}, 0xFF0000), ink.width);
    EXPECT_EQ(pixels.at(ink.x + ink.width, ink.baseline + 1), kBackground);
}

TEST_F(X11PainterText, TextIsCutAtItsRectangle) {
    auto painter = bound();
    painter->drawText({10, 10, 12, 40}, "WWWWWWWWWW", {}, kBlack, KaFont{});
    const KaRect box = grab(painter->backBuffer()).box(0x000000);
    EXPECT_GT(box.width, 0);
    EXPECT_GE(box.x, 10);
    EXPECT_LE(box.x + box.width, 22);
    EXPECT_TRUE(painter->clipStack().empty());
}

TEST_F(X11PainterText, OddTextsDrawWithoutHarm) {
    auto painter = bound();
    painter->drawText({0, 0, 100, 20}, "", {}, kBlack, KaFont{});
    EXPECT_EQ(grab(painter->backBuffer()).count({0, 0, 400, 300}, kBackground), 400 * 300);
    painter->drawText({0, 0, 100, 20}, "\xff\xfe\xc3", {}, kBlack, KaFont{});
    const KaString huge(2000000, 'x');
    painter->drawText({0, 100, 400, 30}, huge, {}, kBlack, KaFont{});
    painter->drawText({0, 200, 400, 30}, huge, KaFlagSet<DrawTextFormat>(DrawTextFormat::Right), kBlack, KaFont{});
    painter->drawText({-100000, 250, 200000, 30}, "abc", KaFlagSet<DrawTextFormat>(DrawTextFormat::HCenter), kBlack,
                      KaFont{});
    KaFont odd;
    odd.family = U"\U0001F600";
    odd.pixelSize = 100000;
    painter->drawText({0, 0, 400, 300}, "abc", {}, kBlack, odd);
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_GT(pixels.count({0, 100, 400, 30}, 0x000000), 100);
    EXPECT_GT(pixels.count({0, 200, 400, 30}, 0x000000), 100);
    EXPECT_GT(pixels.count({0, 250, 30, 30}, 0x000000), 0);
}

} // namespace
