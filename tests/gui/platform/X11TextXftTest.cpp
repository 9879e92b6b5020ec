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

#include <algorithm>
#include <climits>
#include <cstring>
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

// Every pixel a glyph changes lies inside the ink box the font reports for it, for
// glyphs that reach below the baseline, above the capitals and beyond their advance.
TEST_F(X11TextXft, GlyphInkBoxesHoldEveryPixelTheGlyphChanges) {
    struct Case {
        const char* name;
        const char* text;
        bool italic;
    };
    const std::vector<Case> cases = {
        {"descender", "g", false},      {"capital with accent", "\xC3\x89", false}, {"wide capital", "W", false},
        {"italic overhang", "f", true}, {"braille pattern", "\xE2\xA0\x8B", false},
    };
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap canvas = XCreatePixmap(display, window->nativeHandle(), 400, 300, depth);
    GC gc = XCreateGC(display, canvas, 0, nullptr);
    XftDraw* draw = XftDrawCreate(display, canvas, DefaultVisual(display, DefaultScreen(display)),
                                  DefaultColormap(display, DefaultScreen(display)));
    XftColor black{};
    black.color = {0, 0, 0, 0xFFFF};
    for (const Case& c : cases) {
        KaFont font = fontOf(U"DejaVu Sans", 40);
        font.italic = c.italic;
        KaXftFont* loaded = KaLinuxFontCache::acquire(display, font);
        ASSERT_NE(loaded, nullptr);
        std::vector<KaXftFont::Placed> placed;
        loaded->layout(c.text, 100, LLONG_MIN, LLONG_MAX, placed);
        ASSERT_EQ(placed.size(), 1u) << c.name;
        const KaXftFont::Glyph& glyph = placed.front().glyph;
        ASSERT_LT(glyph.inkLeft, glyph.inkRight) << c.name;
        ASSERT_LT(glyph.inkTop, glyph.inkBottom) << c.name;

        XSetForeground(display, gc, 0xFFFFFF);
        XFillRectangle(display, canvas, gc, 0, 0, 400, 300);
        const int baseline = 150;
        XftGlyphFontSpec spec{glyph.font, glyph.index, 100, baseline};
        XftDrawGlyphFontSpec(draw, &black, &spec, 1);
        const Pixels pixels = grab(canvas);
        const KaRect inked = pixels.boxExcept(0xFFFFFF);
        ASSERT_GT(inked.width, 0) << c.name << ": nothing drawn";
        EXPECT_GE(inked.x, 100 + glyph.inkLeft) << c.name;
        EXPECT_LE(inked.x + inked.width, 100 + glyph.inkRight) << c.name;
        EXPECT_GE(inked.y, baseline + glyph.inkTop) << c.name;
        EXPECT_LE(inked.y + inked.height, baseline + glyph.inkBottom) << c.name;
    }
    // A blank has no ink, so no clip is ever needed for it.
    KaXftFont* loaded = KaLinuxFontCache::acquire(display, KaFont{});
    std::vector<KaXftFont::Placed> blank;
    loaded->layout(" ", 0, LLONG_MIN, LLONG_MAX, blank);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_GE(blank.front().glyph.inkLeft, blank.front().glyph.inkRight);
    XftDrawDestroy(draw);
    XFreeGC(display, gc);
    XFreePixmap(display, canvas);
}

// Texts that fit their rect and texts cut by it, in the orders that leave the shared
// draw with a clip the next text must not keep (a fitting text elsewhere, a text with no
// clip at all) or must replace (a text cut by another rect): every pixel equals the same
// texts drawn by Xft with each one's own clip set.
TEST_F(X11TextXft, TextsKeepOrDropTheDrawsClipExactlyAsTheirRectsCut) {
    struct Step {
        const char* name;
        KaRect rect;
        const char* text;
    };
    const std::vector<Step> steps = {
        {"cut on the right", {10, 10, 30, 40}, "Clipped on the right"},
        {"fits below, outside the last clip", {10, 60, 300, 40}, "Fits in its rect"},
        {"fits again", {10, 100, 300, 40}, "Fits as well"},
        {"cut at the top and bottom", {10, 150, 300, 8}, "Cut vertically"},
        {"cut on the right again", {10, 190, 40, 40}, "Cut once more"},
        {"fits inside the clip the draw has", {12, 190, 36, 40}, "ii"},
        {"no rect, no clip", {10, 240, 0, 0}, "Drawn whole without any clip"},
        {"cut after no clip", {200, 240, 25, 40}, "Cut after none"},
    };
    KaXftFont* loaded = KaLinuxFontCache::acquire(display, KaFont{});
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->primary(), nullptr);
    // Two frames: the second starts with the clip the first left on the draw.
    auto painter = bound();
    painter->clear({249, 249, 249});
    for (int frame = 0; frame < 2; ++frame) {
        for (const Step& s : steps)
            painter->drawText(s.rect, s.text, {}, {20, 20, 20}, KaFont{});
    }
    const Pixels drawn = grab(painter->backBuffer());
    savePpm("xft-text-clips.ppm", drawn);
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
    for (int frame = 0; frame < 2; ++frame) {
        for (const Step& s : steps) {
            if (s.rect.width > 0 && s.rect.height > 0) {
                XRectangle clip{static_cast<short>(s.rect.x), static_cast<short>(s.rect.y),
                                static_cast<unsigned short>(s.rect.width), static_cast<unsigned short>(s.rect.height)};
                XftDrawSetClipRectangles(draw, 0, 0, &clip, 1);
            } else {
                XftDrawSetClip(draw, nullptr);
            }
            XftDrawStringUtf8(draw, &color, loaded->primary(), s.rect.x, s.rect.y + loaded->ascent(),
                              reinterpret_cast<const FcChar8*>(s.text), static_cast<int>(std::strlen(s.text)));
        }
    }
    const Pixels expected = grab(reference);
    XftDrawDestroy(draw);
    XFreeGC(display, gc);
    XFreePixmap(display, reference);

    for (const Step& s : steps) {
        // Compared per step over the band of rows its text can reach, so a failure names the step.
        const int top = std::max(0, s.rect.y - 2);
        const int bottom = std::min(300, s.rect.y + loaded->ascent() + loaded->descent() + 2);
        int differing = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 400; ++x)
                differing += drawn.at(x, y) != expected.at(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << s.name;
    }
    EXPECT_TRUE(drawn.values == expected.values);
    // The cut texts really were cut: ink right of the first rect would be its next letters.
    EXPECT_EQ(drawn.count({40, 10, 100, 20}, kBackground), 100 * 20);
}
