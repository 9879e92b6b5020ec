/*
 * Checks the way from a KaFont to a font opened on one display. keyOf reduces the font to family,
 * pixel size and style flags, buildPattern writes such a key as a font pattern, dpiScale turns the
 * desktop's Xft.dpi into a factor, and acquire returns the display's font for the key, loading it
 * on first use. The key tests need no X server; the others open real fonts, request one from
 * several threads and draw text over second connections. Entries belong to a display and go when
 * its integration shuts down.
 */
#include "X11PumpFixture.h"

#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaX11Painter.h"
#include "support/KaLargerFontDisplay.h"
#include "support/KaXftTestMetrics.h"

using namespace kalyx::test;

namespace {

// A pixel size above 0 takes precedence over the point size in keyOf; 0 leaves the points to
// decide.
KaFont fontOf(std::u32string family, int points, int pixels, int weight = 400) {
    KaFont font;
    font.family = std::move(family);
    font.pointSize = points;
    font.pixelSize = pixels;
    font.weight = weight;
    return font;
}

TEST(LinuxFontCacheKey, NormalisesFamilySizeAndStyle) {
    struct Case {
        KaFont font;
        KaLinuxFontCache::Key key;
    };
    // Both sizes are 0 here, and the key is expected to fall back to 12 pixels.
    KaFont italic = fontOf(U"Serif", 0, 0);
    italic.italic = true;
    italic.underline = true;
    // Points turn into pixels at 96 to 72: 9 gives 12, 10 gives 13.33 and so 13, 16 gives 21.33
    // and so 21. Bold begins at weight 600. Spaces and underscores in the family become hyphens
    // and ASCII letters are lowered, while an accented capital stays as it is. Both spellings of
    // Segoe UI map to dejavu-sans, but only as the whole name: the Emoji family keeps its own.
    const Case cases[] = {
        {fontOf(U"Segoe UI", 9, 0), {"dejavu-sans", 12, false, false, false}},
        {fontOf(U"SegoeUI", 9, 0), {"dejavu-sans", 12, false, false, false}},
        {fontOf(U"Segoe UI", 10, 14), {"dejavu-sans", 14, false, false, false}},
        {fontOf(U"Sans", 10, 0), {"sans", 13, false, false, false}},
        {fontOf(U"Segoe UI Emoji", 16, 0), {"segoe-ui-emoji", 21, false, false, false}},
        {fontOf(U"Mono", 9, 0, 599), {"mono", 12, false, false, false}},
        {fontOf(U"Mono", 9, 0, 600), {"mono", 12, true, false, false}},
        {fontOf(U"My_Font Name", 9, 0), {"my-font-name", 12, false, false, false}},
        {fontOf(U"", 9, 0), {"sans", 12, false, false, false}},
        {italic, {"serif", 12, false, true, true}},
        // A character beyond 16 bits (or a lone surrogate) fails the conversion:
        // ASCII stays, everything else becomes '?'.
        {fontOf(U"A\U0001F600b\u00e9", 9, 0), {"a?b?", 12, false, false, false}},
        {fontOf(std::u32string(U"x") + char32_t(0xD800), 9, 0), {"x?", 12, false, false, false}},
        // A valid pair of UTF-16 units is one character.
        {fontOf(std::u32string(U"q") + char32_t(0xD83D) + char32_t(0xDE00), 9, 0),
         {"q\xF0\x9F\x98\x80", 12, false, false, false}},
        {fontOf(U"\u00c9t\u00e9", 9, 0), {"\xC3\x89t\xC3\xA9", 12, false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KaLinuxFontCache::keyOf(c.font), c.key) << KaLinuxFontCache::keyOf(c.font).family;
}

TEST(LinuxFontCacheKey, PatternsAndOrder) {
    EXPECT_EQ(KaLinuxFontCache::buildPattern({"dejavu-sans", 12, false, false, false}),
              "-*-dejavu-sans-medium-r-*-12-*-*-*-*-*-*-*");
    EXPECT_EQ(KaLinuxFontCache::buildPattern({"mono", 20, true, true, true}), "-*-mono-bold-i-*-20-*-*-*-*-*-*-*");
    // An empty family is replaced here as well, so a key built by hand without one still gives a
    // usable pattern.
    EXPECT_EQ(KaLinuxFontCache::buildPattern({"", 12, false, false, false}), "-*-sans-medium-r-*-12-*-*-*-*-*-*-*");
    // Underline does not enter the pattern but does split the key.
    KaLinuxFontCache::Key plain{"sans", 12, false, false, false};
    KaLinuxFontCache::Key underlined{"sans", 12, false, false, true};
    EXPECT_EQ(KaLinuxFontCache::buildPattern(plain), KaLinuxFontCache::buildPattern(underlined));
    // Checked in both directions: if neither key were less than the other, an ordered container
    // would take them for the same key.
    EXPECT_TRUE(plain < underlined);
    EXPECT_FALSE(underlined < plain);
    // Family is compared first, then size, then bold. In each pair the left key has the larger
    // values in the later fields, so the test passes only if the earlier field decides.
    EXPECT_TRUE(
        (KaLinuxFontCache::Key{"a", 99, true, true, true} < KaLinuxFontCache::Key{"b", 1, false, false, false}));
    EXPECT_TRUE(
        (KaLinuxFontCache::Key{"a", 11, true, true, true} < KaLinuxFontCache::Key{"a", 12, false, false, false}));
    EXPECT_TRUE(
        (KaLinuxFontCache::Key{"a", 12, false, true, true} < KaLinuxFontCache::Key{"a", 12, true, false, false}));
}

// Xft.dpi as a desktop sets it: style pixels are those of 96 dpi; a value that is no
// plausible screen's, or no number, changes nothing.
TEST(LinuxFontCacheKey, XftDpiScalesFromThe96DpiReference) {
    struct Case {
        const char* dpi;
        double scale;
    };
    // The limits themselves are accepted: 24 gives 24 / 96 = 0.25 and 960 gives 10, while 23.9 and
    // 961 fall back to 1. Trailing characters spoil the whole value, so "120x" is not read as 120,
    // and "nan" and "inf" are turned down although common number parsers accept them.
    const Case cases[] = {
        {nullptr, 1.0}, {"96", 1.0},   {"153.6", 1.6}, {"192", 2.0}, {"72", 0.75}, {"24", 0.25},
        {"960", 10.0},  {"23.9", 1.0}, {"961", 1.0},   {"0", 1.0},   {"-96", 1.0}, {"", 1.0},
        {"abc", 1.0},   {"120x", 1.0}, {"nan", 1.0},   {"inf", 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(KaLinuxFontCache::dpiScale(c.dpi), c.scale) << (c.dpi != nullptr ? c.dpi : "(none)");
}

TEST(LinuxFontCacheKey, NoDisplayNoFont) {
    EXPECT_EQ(KaLinuxFontCache::acquire(nullptr, KaFont{}), nullptr);
}

using X11FontCache = X11PumpTest;

TEST_F(X11FontCache, AcquireLoadsAFallbackAndFilesOneEntryPerKey) {
    Display* display = integration->display();
    // Counts are compared with this start value, so entries the display already has do not matter.
    const std::size_t before = KaLinuxFontCache::entryCount(display);
    KaFont font = fontOf(U"No Such Family Anywhere", 9, 0);
    KaXftFont* first = KaLinuxFontCache::acquire(display, font);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->ascent() + first->descent(), 0);
    EXPECT_EQ(KaLinuxFontCache::acquire(display, font), first);
    EXPECT_EQ(KaLinuxFontCache::entryCount(display), before + 1);
    // Changing a font that has already been resolved has to lead to a new lookup; a remembered
    // answer would leave the count at before + 1.
    font.underline = true;
    EXPECT_NE(KaLinuxFontCache::acquire(display, font), nullptr);
    EXPECT_EQ(KaLinuxFontCache::entryCount(display), before + 2);
    // Copies resolve afresh but land on the same entry.
    KaFont copy = font;
    EXPECT_EQ(KaLinuxFontCache::acquire(display, copy), KaLinuxFontCache::acquire(display, font));
    EXPECT_EQ(KaLinuxFontCache::entryCount(display), before + 2);
    // The font is usable on the server.
    EXPECT_GT(kalyx::test::xftWidth(first, "abc"), 0);
    // Waits until the server has handled the requests, so an X error they cause shows up within
    // this test.
    XSync(display, False);
}

TEST_F(X11FontCache, ThreadsLoadingOneNewKeyShareOneFont) {
    Display* display = integration->display();
    const std::size_t before = KaLinuxFontCache::entryCount(display);
    // No other test here asks for this family and size, so the threads begin without an entry and
    // may all try to load it at once.
    KaFont font = fontOf(U"Raced Family", 0, 17);
    // One slot per thread, allocated before the threads start, so their writes never meet and need
    // no lock.
    std::vector<KaXftFont*> answers(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = KaLinuxFontCache::acquire(display, font); });
    for (std::thread& thread : threads)
        thread.join();
    // Checked first, because four null answers would also be equal to each other.
    ASSERT_NE(answers[0], nullptr);
    for (KaXftFont* answer : answers)
        EXPECT_EQ(answer, answers[0]);
    EXPECT_EQ(KaLinuxFontCache::acquire(display, font), answers[0]);
    EXPECT_EQ(KaLinuxFontCache::entryCount(display), before + 1);
    EXPECT_GT(kalyx::test::xftWidth(answers[0], "abc"), 0);
    XSync(display, False); // a duplicate freed twice, or the kept one freed, would fail here
}

// A display whose resources say Xft.dpi 153.6 opens every font 1.6 times as large as the
// test's own display does, and says so (pixelSize); one saying 96 opens them as asked.
TEST_F(X11FontCache, AnXftDpiDisplayOpensItsFontsThatMuchLarger) {
    const std::string text = "New Allow";
    // One font sized in pixels and one bold font sized in points, where 10 points give 13 pixels.
    for (const KaFont& font : {fontOf(U"Segoe UI", 0, 12), fontOf(U"Segoe UI", 10, 0, 700)}) {
        // keyOf knows no display, so this is the size before any dpi scaling.
        const double asked = KaLinuxFontCache::keyOf(font).pixelSize;
        KaXftFont* plain = KaLinuxFontCache::acquire(integration->display(), font);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->pixelSize(), asked);
        KaLargerFontDisplay larger;
        ASSERT_NE(larger.get(), nullptr);
        KaXftFont* scaled = KaLinuxFontCache::acquire(larger.get(), font);
        ASSERT_NE(scaled, nullptr);
        // The scaled size keeps its fraction: 12 becomes 19.2 and 13 becomes 20.8.
        EXPECT_NEAR(scaled->pixelSize(), 1.6 * asked, 1e-9);
        // Whole-pixel ascents and descents: a line at least 1.4 times as high.
        EXPECT_GE(5 * (scaled->ascent() + scaled->descent()), 7 * (plain->ascent() + plain->descent())) << asked;
        // At least 1.5 times as wide, written in whole numbers; staying below 1.6 leaves room for
        // rounding.
        EXPECT_GE(2 * scaled->widthUntil(text, text.size()), 3 * plain->widthUntil(text, text.size())) << asked;
        // Equal widths at 96 show that the growth comes from the dpi value and not merely from
        // using another connection.
        KaLargerFontDisplay reference("96");
        ASSERT_NE(reference.get(), nullptr);
        KaXftFont* same = KaLinuxFontCache::acquire(reference.get(), font);
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->pixelSize(), asked);
        EXPECT_EQ(same->widthUntil(text, text.size()), plain->widthUntil(text, text.size()));
    }
}

// Text drawn on a second connection: fonts loaded on the first are not valid there.
void drawTextOn(KaX11PlatformIntegration& second) {
    Display* display = second.display();
    std::unique_ptr<KaPlatformWindow> window(second.createWindow("fonts", 120, 40, {}, {}));
    // Declared after the window and therefore destroyed before it, also when an ASSERT returns
    // early. Both are gone before the caller shuts the integration down.
    std::unique_ptr<KaPlatformPainter> painter(second.createPainter());
    KaPlatformPaintEvent event{{0, 0, 120, 40}, {120, 40}, window->nativeHandle(), 0, display};
    ASSERT_TRUE(painter->begin(event));
    painter->drawText({0, 0, 120, 40}, "abc", {}, {0, 0, 0}, KaFont{});
    // The cast holds because a KaX11PlatformIntegration made the painter; it is needed to reach
    // the back buffer.
    auto* x11 = static_cast<KaX11Painter*>(painter.get());
    XSync(display, False); // an X error would end the process here
    // The window is not shown here, so the pixels are read from the back buffer, before end is
    // called.
    XImage* image = XGetImage(display, x11->backBuffer(), 0, 0, 120, 40, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // Counts the pixels that have exactly the text's black; the mask leaves out the bits above the
    // low 24.
    int ink = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            ink += (XGetPixel(image, x, y) & 0xFFFFFF) == 0 ? 1 : 0;
    XDestroyImage(image);
    EXPECT_GT(ink, 0);
    painter->end();
}

TEST_F(X11FontCache, ASecondConnectionGetsFontsOfItsOwn) {
    // Puts a default font into the cache for the first connection, which the second one must not
    // be given.
    ASSERT_NE(KaLinuxFontCache::acquire(integration->display(), KaFont{}), nullptr);
    KaX11PlatformIntegration second;
    second.initialize(nullptr);
    drawTextOn(second);
    second.shutdown();
}

TEST_F(X11FontCache, ShutdownDropsTheDisplaysFontsAndANewConnectionDrawsText) {
    // Kept beyond the connection's end, when it serves only to ask entryCount what is still filed
    // under that address.
    Display* old = integration->display();
    ASSERT_NE(KaLinuxFontCache::acquire(old, KaFont{}), nullptr);
    integration->shutdown();
    EXPECT_EQ(KaLinuxFontCache::entryCount(old), 0u);
    // A new connection, possibly at the same address as the closed one.
    KaX11PlatformIntegration second;
    second.initialize(nullptr);
    // If old entries had stayed and the address were reused, this drawing would pick up fonts of
    // the closed connection.
    drawTextOn(second);
    second.shutdown();
    integration->initialize(application.get()); // for the fixture's teardown
}

} // namespace
