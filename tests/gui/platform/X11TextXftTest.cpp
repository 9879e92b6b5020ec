// Text drawn and measured as UTF-8 through Xft: characters, not bytes; fallback fonts
// for what the chosen face lacks; malformed bytes as U+FFFD; hostile font requests.
#include "X11PainterFixture.h"

#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaUtf8Decoder.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11BackbufferStore.h"
#include "gui/platform/KaX11XftDrawStore.h"
#include "support/KaXftTestMetrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// The characters a text decodes to.
std::u32string decodeAll(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const ka::utf8::Decoded d = ka::utf8::decode(text.data() + at, text.size() - at);
        out += d.character;
        at += d.length;
    }
    return out;
}

constexpr char32_t R = ka::utf8::kReplacement;

KaFont fontOf(const std::u32string& family, int pixelSize) {
    KaFont font;
    font.family = family;
    font.pixelSize = pixelSize;
    return font;
}

} // namespace

TEST(Utf8Decoder, OneReplacementPerBadSequence) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string expected;
    };
    const std::vector<Case> cases = {
        {"ascii and two-to-four byte forms", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x92", U"a\u00E9\u20AC\U0001F512"},
        {"lone continuation bytes", "\x80\xBF", {R, R}},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", {R, R, R, R, R, R, R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"truncated three-byte form before ASCII", "\xE2\x82z", {R, U'z'}},
        {"truncated at the end", "x\xF0\x9F\x94", {U'x', R}},
        {"bytes that never start anything", "\xFE\xFF\xF5", {R, R, R}},
        {"first and last valid code points", std::string("\0", 1) + "\xF4\x8F\xBF\xBF", {0, 0x10FFFF}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeAll(c.bytes), c.expected) << c.name;
    // A truncated sequence never reads past the given size.
    const char lead = '\xF0';
    EXPECT_EQ(ka::utf8::decode(&lead, 1).length, 1u);
}

using X11TextXft = X11PainterTest;

TEST_F(X11TextXft, MeasuresCharactersWithXftsOwnWidths) {
    const KaWidgetPlatformHandle handle{0, display};
    const KaFont font;
    KaXftFont* loaded = KaLinuxFontCache::acquire(display, font);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->primary(), nullptr) << "Xft opened no font";
    const auto width = [&](const KaString& s, std::uint64_t n) {
        return KaWidgetPlatformAdapter::textWidthUntil(handle, s, font, n, 999);
    };
    // One glyph each: "é" is not two byte glyphs, so it differs from "e" by less than a cell of "fixed".
    XFontStruct* fixed = XLoadQueryFont(display, "fixed");
    ASSERT_NE(fixed, nullptr);
    const int fixedCell = XTextWidth(fixed, "e", 1);
    XFreeFont(display, fixed);
    EXPECT_LT(std::abs(width("\xC3\xA9", 2) - width("e", 1)), fixedCell);
    EXPECT_EQ(width("\xC3\xA9", 2), xftWidth(loaded, "\xC3\xA9"));

    const KaString city =
        "\xC5\x81\xC3\xB3\x64\xC5\xBA \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"; // Łódź Москва
    EXPECT_EQ(width(city, city.size()), xftWidth(loaded, city));
    // A count inside a character measures only the characters before it.
    EXPECT_EQ(width(city, 1), 0);
    EXPECT_EQ(width(city, 3), xftWidth(loaded, "\xC5\x81"));
    EXPECT_EQ(width(city, 4), xftWidth(loaded, "\xC5\x81\xC3\xB3"));

    // Every index answered lies on a character boundary; the pixel right of "Łó" is in "d".
    const int afterTwo = xftWidth(loaded, "\xC5\x81\xC3\xB3");
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, city, font, afterTwo + 1, 999), 4u);
    for (int x = -2; x < width(city, city.size()) + 5; ++x) {
        const std::uint64_t at = KaWidgetPlatformAdapter::characterIndexAtPosition(handle, city, font, x, 999);
        ASSERT_LE(at, city.size());
        EXPECT_FALSE(at < city.size() && (static_cast<unsigned char>(city[at]) & 0xC0) == 0x80) << "x " << x;
    }
    // Malformed bytes measure as U+FFFD, one per bad sequence.
    const int replacement = xftWidth(loaded, "\xEF\xBF\xBD");
    EXPECT_EQ(width("\xE2\x82z\x80", 4), 2 * replacement + xftWidth(loaded, "z"));
}

TEST_F(X11TextXft, CharactersTheFaceLacksComeFromFontconfigsFallbacks) {
    KaXftFont* loaded = KaLinuxFontCache::acquire(display, KaFont{});
    ASSERT_NE(loaded, nullptr);
    // The console's lock badges and its braille spinner frames.
    for (char32_t c : {U'\U0001F512', U'\U0001F513', U'\u280B', U'\u2839'}) {
        XftFont* face = loaded->fontFor(c);
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(XftCharExists(display, face, c)) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(loaded->fontFor(U'a'), loaded->primary());
}

TEST_F(X11TextXft, HostileFontRequestsLoadSomethingUsable) {
    std::vector<KaFont> fonts = {fontOf(U"Dejavu Sans:weight=200", 12),
                                 fontOf(U"a,b", 12),
                                 fontOf(U"family=Mono", 12),
                                 fontOf(U"back\\slash", 12),
                                 fontOf(U"*", 12),
                                 fontOf(std::u32string(10240, U'x'), 12),
                                 fontOf(U"No Such Family Anywhere", 0),
                                 fontOf(U"Sans", -7),
                                 fontOf(U"Sans", 10000),
                                 fontOf(U"Consolas", 13)};
    fonts[6].pointSize = 0;
    fonts[7].pointSize = -3;
    for (const KaFont& font : fonts) {
        KaXftFont* loaded = KaLinuxFontCache::acquire(display, font);
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(loaded->primary(), nullptr);
        EXPECT_GT(xftWidth(loaded, "abc"), 0);
        EXPECT_LE(loaded->primary()->height, 2 * KaLinuxFontCache::kLargestPixelSize);
    }
    // A name is one value of the pattern: ":weight=200" asks for no thin face.
    FcChar8* family = nullptr;
    KaXftFont* injected = KaLinuxFontCache::acquire(display, fonts[0]);
    int weight = 0;
    ASSERT_EQ(FcPatternGetInteger(injected->primary()->pattern, FC_WEIGHT, 0, &weight), FcResultMatch);
    EXPECT_GE(weight, FC_WEIGHT_REGULAR);
    ASSERT_EQ(FcPatternGetString(injected->primary()->pattern, FC_FAMILY, 0, &family), FcResultMatch);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(family)), "DejaVu Sans");
    // Fixed-width families ask for DejaVu Sans Mono.
    KaXftFont* mono = KaLinuxFontCache::acquire(display, fonts[9]);
    ASSERT_EQ(FcPatternGetString(mono->primary()->pattern, FC_FAMILY, 0, &family), FcResultMatch);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(family)), "DejaVu Sans Mono");
    EXPECT_EQ(xftWidth(mono, "i"), xftWidth(mono, "W"));
}

TEST(X11TextXftNoDisplay, CallersKeepTheirFallbackMetrics) {
    const KaWidgetPlatformHandle handle{0, nullptr};
    EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(handle, "\xC3\xA9\xC3\xA9", KaFont{}, 2, 40), 20);
    // Estimated cells still answer a character start.
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, "\xC3\xA9\xC3\xA9", KaFont{}, 10, 40), 0u);
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, "\xC3\xA9\xC3\xA9", KaFont{}, 25, 40), 2u);
}

// The painter's "Zürich" against the same text drawn by Xft itself on a second
// pixmap: the same pixels, some strictly between text and background (anti-aliased).
TEST_F(X11TextXft, DrawnTextEqualsXftsOwnAndIsAntiAliased) {
    struct Case {
        const char* name;
        KaString drawn;
        KaString reference;
    };
    const std::vector<Case> cases = {
        {"Zurich with u-umlaut", "Z\xC3\xBCrich", "Z\xC3\xBCrich"},
        {"malformed bytes as U+FFFD", "a\xE2\x82z\xC0\xAF", "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    KaXftFont* loaded = KaLinuxFontCache::acquire(display, KaFont{});
    ASSERT_NE(loaded, nullptr);
    for (const Case& c : cases) {
        auto painter = bound();
        painter->clear({249, 249, 249});
        painter->drawText({20, 20, 300, 40}, c.drawn, {}, {20, 20, 20}, KaFont{});
        const Pixels drawn = grab(painter->backBuffer());
        savePpm(std::string("xft-text-") + (c.name[0] == 'Z' ? "zurich" : "malformed") + ".ppm", drawn);
        painter->end();

        const int depth = DefaultDepth(display, DefaultScreen(display));
        const Pixmap reference = XCreatePixmap(display, window->nativeHandle(), 400, 300, depth);
        GC gc = XCreateGC(display, reference, 0, nullptr);
        XSetForeground(display, gc, kBackground);
        XFillRectangle(display, reference, gc, 0, 0, 400, 300);
        XftDraw* draw = XftDrawCreate(display, reference, DefaultVisual(display, DefaultScreen(display)),
                                      DefaultColormap(display, DefaultScreen(display)));
        XftColor color{};
        color.pixel = 0x141414;
        color.color = {20 * 257, 20 * 257, 20 * 257, 0xFFFF};
        XftDrawStringUtf8(draw, &color, loaded->primary(), 20, 20 + loaded->ascent(),
                          reinterpret_cast<const FcChar8*>(c.reference.data()), static_cast<int>(c.reference.size()));
        const Pixels expected = grab(reference);
        XftDrawDestroy(draw);
        XFreeGC(display, gc);
        XFreePixmap(display, reference);

        EXPECT_TRUE(drawn.values == expected.values) << c.name;
        int between = 0;
        for (unsigned long value : drawn.values) {
            const unsigned long green = (value >> 8) & 0xFF;
            between += value != kBackground && green > 20 && green < 249 ? 1 : 0;
        }
        EXPECT_GT(between, 0) << c.name << ": no anti-aliased pixel";
        EXPECT_GT(drawn.count({0, 0, 400, 300}, 0x141414) + between, 0);
    }
}

TEST_F(X11TextXft, OneDrawPerDrawableKeptWhileItLives) {
    const std::size_t before = KaX11XftDrawStore::count(display);
    for (int i = 0; i < 3; ++i) {
        auto painter = bound();
        painter->drawText({0, 0, 100, 20}, "kept", {}, {0, 0, 0}, KaFont{});
    }
    EXPECT_EQ(KaX11XftDrawStore::count(display), before + 1);
    // A resized buffer is a new pixmap: the old one's draw goes with it.
    {
        auto painter = bound(200, 100);
        painter->drawText({0, 0, 100, 20}, "kept", {}, {0, 0, 0}, KaFont{});
    }
    EXPECT_EQ(KaX11XftDrawStore::count(display), before + 1);
    KaX11BackbufferStore::release(display, window->nativeHandle());
    EXPECT_EQ(KaX11XftDrawStore::count(display), before);
}

TEST_F(X11TextXft, UnderlineIsOnePixelBelowTheBaseline) {
    auto painter = bound();
    KaFont font;
    font.underline = true;
    KaXftFont* loaded = KaLinuxFontCache::acquire(display, font);
    ASSERT_NE(loaded, nullptr);
    painter->drawText({20, 20, 300, 40}, "\xC3\xA9t\xC3\xA9", {}, {255, 0, 0}, font);
    const int width = xftWidth(loaded, "\xC3\xA9t\xC3\xA9");
    const int baseline = 20 + loaded->ascent();
    const Pixels pixels = grab(painter->backBuffer());
    EXPECT_EQ(pixels.count({20, baseline + 1, width, 1}, 0xFF0000), width);
    EXPECT_NE(pixels.at(20 + width, baseline + 1), 0xFF0000u);
    EXPECT_EQ(pixels.count({20, baseline + 2, width, 1}, 0xFF0000), 0);
}

// A word-wrapped text in a narrow rect: the line feed and the word boundaries start new
// lines below the first, and nothing is drawn right of the rect.
TEST_F(X11TextXft, WordBreakWrapsIntoTheRectAndBreaksAtLineFeeds) {
    KaXftFont* loaded = KaLinuxFontCache::acquire(display, KaFont{});
    ASSERT_NE(loaded, nullptr);
    const int lineHeight = loaded->ascent() + loaded->descent();
    const KaRect rect{20, 20, 120, 6 * lineHeight};
    auto painter = bound();
    painter->clear({249, 249, 249});
    painter->drawText(rect, "Time: 20260101\nStage: opening the console window at start", DrawTextFormat::WordBreak,
                      {20, 20, 20}, KaFont{});
    const Pixels pixels = grab(painter->backBuffer());
    savePpm("xft-text-word-break.ppm", pixels);
    painter->end();
    const auto inkIn = [&](int x, int y, int w, int h) {
        int ink = 0;
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                ink += pixels.at(column, row) != kBackground ? 1 : 0;
        return ink;
    };
    for (int line = 0; line < 4; ++line)
        EXPECT_GT(inkIn(rect.x, rect.y + line * lineHeight, rect.width, lineHeight), 0) << "line " << line;
    EXPECT_EQ(inkIn(rect.x + rect.width, rect.y, 100, rect.height), 0) << "drawn past the rect's right edge";
}
