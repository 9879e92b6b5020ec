/*
 * Checks the static functions of KaWidgetPlatformAdapter that measure text, find the character
 * under an x position, report window rectangles and translate keys. The plain tests pass a default
 * handle, so the expected numbers follow from the fallback width given in the call and need no X
 * server. The tests on the X11 fixture pass a real display and compare against widths taken from
 * the cached Xft font, or against the place the window was moved to.
 */
#include "X11PumpFixture.h"

#include "gui/platform/KaLinuxFontCache.h"
#include "support/KaXftTestMetrics.h"

using namespace kalyx::test;

namespace {

TEST(TextMetrics, RectanglesOfAnUnsetHandleAreEmpty) {
    const KaWidgetPlatformHandle none;
    EXPECT_EQ(KaWidgetPlatformAdapter::clientRect(none), (KaRect{0, 0, 0, 0}));
    EXPECT_EQ(KaWidgetPlatformAdapter::clientOriginOnScreen(none), (KaPoint{0, 0}));
    EXPECT_EQ(KaWidgetPlatformAdapter::windowFrameRect(none), (KaRect{0, 0, 0, 0}));
}

TEST(TextMetrics, FallbackWidthsWithoutADisplay) {
    const KaWidgetPlatformHandle none;
    const KaFont font;
    // The fallback is the width of the whole text, spread evenly over its characters. "abcde" at
    // 50 gives 10 per character, so 2 characters make 20.
    struct Case {
        KaString text;
        std::uint64_t count;
        int fallback;
        int width;
    };
    // The count is not cut to the text's length here: 10 characters of "abcde" give 100. Fractions
    // are dropped (10 / 3 gives 3), an empty text is 0 wide whatever the fallback, and a product
    // beyond int stops at INT_MAX.
    const Case cases[] = {{"abcde", 10, 50, 100},      {"abcde", 5, 50, 50}, {"abcde", 2, 50, 20},
                          {"abcde", 0, 50, 0},         {"", 3, 50, 0},       {"abc", 1, 10, 3},
                          {"ab", ~0ULL, 1000, INT_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(none, c.text, font, c.count, c.fallback), c.width)
            << c.text << " " << c.count;
}

TEST(TextMetrics, FallbackHitTestsWithoutADisplay) {
    const KaWidgetPlatformHandle none;
    const KaFont font;
    struct Case {
        KaString text;
        int x;
        int fallback;
        std::uint64_t index;
    };
    // "abcd" at 40 is 10 per character, so x 25 falls in character 2, x 9 in 0 and x 10 already in
    // 1. A zero fallback gives no cell width to divide by and answers the end of the text.
    // Positions outside are clamped to 0 or to the length.
    const Case cases[] = {{"abcd", 25, 40, 2}, {"abcd", 25, 0, 4}, {"abcd", -5, 40, 0},  {"abcd", 9, 40, 0},
                          {"abcd", 10, 40, 1}, {"", 25, 40, 0},    {"abcd", 1000, 40, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(none, c.text, font, c.x, c.fallback), c.index)
            << c.text << " x=" << c.x << " fallback=" << c.fallback;
}

TEST(KeyTranslation, ShortcutKeysMatchEitherCase) {
    EXPECT_TRUE(KaWidgetPlatformAdapter::matchesShortcutKey(97, 'a'));
    EXPECT_TRUE(KaWidgetPlatformAdapter::matchesShortcutKey(97, 'A'));
    EXPECT_TRUE(KaWidgetPlatformAdapter::matchesShortcutKey(65, 'a'));
    EXPECT_TRUE(KaWidgetPlatformAdapter::matchesShortcutKey(49, '1'));
    // The shifted character of a key does not match: only letter case is ignored.
    EXPECT_FALSE(KaWidgetPlatformAdapter::matchesShortcutKey(49, '!'));
    EXPECT_FALSE(KaWidgetPlatformAdapter::matchesShortcutKey(98, 'a'));
    EXPECT_FALSE(KaWidgetPlatformAdapter::matchesShortcutKey(0xE9, '\xC9')); // no case beyond ASCII
    // Where char is signed, '\xE9' is -23, so it equals 0xE9 only when widened as an unsigned
    // value.
    EXPECT_TRUE(KaWidgetPlatformAdapter::matchesShortcutKey(0xE9, '\xE9'));
}

TEST(KeyTranslation, UsLayoutTable) {
    struct Case {
        int key;
        bool shift;
        bool caps;
        char out;
    };
    // For letters, shift and caps lock cancel each other out. For digits caps lock changes
    // nothing, so '1' with caps alone stays '1'.
    const Case cases[] = {
        {'a', false, false, 'a'}, {'a', true, false, 'A'},   {'a', true, true, 'a'},  {'a', false, true, 'A'},
        {'A', false, false, 'a'}, {'1', true, false, '!'},   {'1', false, true, '1'}, {'\'', true, false, '"'},
        {',', true, false, '<'},  {'-', true, false, '_'},   {'.', true, false, '>'}, {'/', true, false, '?'},
        {'0', true, false, ')'},  {'2', true, false, '@'},   {'3', true, false, '#'}, {'4', true, false, '$'},
        {'5', true, false, '%'},  {'6', true, false, '^'},   {'7', true, false, '&'}, {'8', true, false, '*'},
        {'9', true, false, '('},  {';', true, false, ':'},   {'=', true, false, '+'}, {'[', true, false, '{'},
        {']', true, false, '}'},  {'\\', true, false, '\\'}, {'`', true, false, '`'}, {' ', true, false, ' '},
        {'~', false, false, '~'}, {'=', false, false, '='},
    };
    for (const Case& c : cases) {
        char out = 0;
        EXPECT_TRUE(KaWidgetPlatformAdapter::translateCharacter(c.key, c.shift, c.caps, out)) << c.key;
        EXPECT_EQ(out, c.out) << c.key << " shift=" << c.shift << " caps=" << c.caps;
    }
    // Keys outside printable ASCII are refused and must leave the output untouched; the 'z' put in
    // beforehand would reveal a write.
    for (int key : {0, 31, 127, 0xFF0D, -1}) {
        char out = 'z';
        EXPECT_FALSE(KaWidgetPlatformAdapter::translateCharacter(key, true, false, out)) << key;
        EXPECT_EQ(out, 'z');
    }
}

using X11TextMetrics = X11PumpTest;

TEST_F(X11TextMetrics, MeasuresWithTheServersFont) {
    Display* display = integration->display();
    const KaWidgetPlatformHandle handle{0, display}; // only the display is needed
    const KaFont font;
    KaXftFont* xfont = KaLinuxFontCache::acquire(display, font);
    ASSERT_NE(xfont, nullptr);
    const KaString text = "abcd";
    const int cell = kalyx::test::xftWidth(xfont, "a");
    // With a cell of 1 the later probe at cell - 1 would only repeat the one at 0.
    ASSERT_GT(cell, 1);
    // The fallback of 999 is far from the real width, so an answer derived from it would stand
    // out.
    EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(handle, text, font, 2, 999), kalyx::test::xftWidth(xfont, "ab"));
    // With a real font the count stops at the end of the text, unlike the fallback, which scales
    // past it.
    EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(handle, text, font, 100, 999),
              kalyx::test::xftWidth(xfont, "abcd"));
    EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(handle, text, font, 0, 999), 0);
    EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(handle, "", font, 5, 999), 0);
    // Four equal glyphs put the character boundaries at exact multiples of cell, so both sides of
    // a boundary can be probed.
    const KaString same = "aaaa";
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, same, font, 0, 1), 0u);
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, same, font, cell - 1, 1), 0u);
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, same, font, cell, 1), 1u);
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, same, font, 4 * cell, 1), 4u);
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, same, font, 100 * cell, 1), 4u);
    EXPECT_EQ(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, same, font, -3, 1), 0u);
    // A text whose width passes 16 bits: the int sum does not wrap.
    const KaString longText(40000, 'a');
    // The cell is at least 2 here, so the sum is at least 80000, above 65535.
    EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(handle, longText, font, longText.size(), 1), 40000 * cell);
    // Bytes that are not UTF-8 are measured as one U+FFFD each.
    EXPECT_EQ(KaWidgetPlatformAdapter::textWidthUntil(handle, "\xff\xfe", font, 2, 1),
              2 * kalyx::test::xftWidth(xfont, "\xEF\xBF\xBD"));
}

TEST_F(X11TextMetrics, WindowRectanglesComeFromTheServer) {
    KaX11PlatformWindow* window = makeWindow(240, 130, {});
    window->move(100, 50);
    window->show();
    const KaWidgetPlatformHandle handle{window->nativeHandle(), integration->display()};
    // The move takes effect on the server in its own time, so the position is polled while events
    // are pumped.
    ASSERT_TRUE(pollUntil(
        [&] {
            return KaWidgetPlatformAdapter::clientOriginOnScreen(handle) == KaPoint{100, 50};
        },
        [&] { pumpOnce(); }));
    EXPECT_EQ(KaWidgetPlatformAdapter::clientRect(handle), (KaRect{0, 0, 240, 130}));
    // The client rectangle starts at 0,0 in the window's own coordinates, while the frame is in
    // screen coordinates. Both have the same size here, so no border is added.
    EXPECT_EQ(KaWidgetPlatformAdapter::windowFrameRect(handle), (KaRect{100, 50, 240, 130}));
}

} // namespace
