// Where new and re-placed top-level windows go within the screen's work area.
#include "gui/platform/KaWindowPlacement.h"

#include <gtest/gtest.h>

// The size is first cut to the area, then half of what is left over on each axis is added to the
// area's origin.
TEST(KaWindowPlacement, OpensNoLargerThanTheWorkAreaAndCentred) {
    struct Case {
        const char* name;
        KaRect area;
        int width;
        int height;
        KaRect expected;
    };
    // In 1280 x 1024 the origin is (1280 - 1260) / 2 = 10 and (1024 - 820) / 2 = 102. In the
    // offset area it is 60 + (964 - 440) / 2 = 322 and 32 + (568 - 530) / 2 = 51. A leftover of 51
    // gives 25.
    const Case cases[] = {
        {"fits: centred", {0, 0, 1280, 1024}, 1260, 820, {10, 102, 1260, 820}},
        {"too low: cut to the height", {0, 0, 1366, 768}, 1260, 820, {53, 0, 1260, 768}},
        {"too wide and too low", {0, 0, 1024, 600}, 1260, 820, {0, 0, 1024, 600}},
        {"800 x 600", {0, 0, 800, 600}, 1260, 820, {0, 0, 800, 600}},
        {"a panel at the top and one at the left", {60, 32, 964, 568}, 1260, 820, {60, 32, 964, 568}},
        {"a small window in an offset area", {60, 32, 964, 568}, 440, 530, {322, 51, 440, 530}},
        {"an odd leftover rounds down", {0, 0, 101, 101}, 50, 50, {25, 25, 50, 50}},
        {"no work area known: as asked", {0, 0, 0, 0}, 1260, 820, {0, 0, 1260, 820}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(KaWindowPlacement::opened(test.area, test.width, test.height), test.expected) << test.name;
}

// Only the position may change here, never the size, unlike for a window being opened.
TEST(KaWindowPlacement, KeepsAPlacedWindowInsideTheWorkArea) {
    struct Case {
        const char* name;
        KaRect area;
        KaRect window;
        KaRect expected;
    };
    // The furthest origin that still fits 380 x 224 into 800 x 600 is 420, 376. A window larger
    // than the area has no such place; it takes the area's top left corner and hangs over on the
    // right and at the bottom.
    const Case cases[] = {
        {"inside: unmoved", {0, 0, 800, 600}, {100, 100, 380, 224}, {100, 100, 380, 224}},
        {"past the right and bottom edges", {0, 0, 800, 600}, {600, 500, 380, 224}, {420, 376, 380, 224}},
        {"before the left and top edges", {0, 0, 800, 600}, {-50, -10, 380, 224}, {0, 0, 380, 224}},
        {"under a top panel", {0, 32, 800, 568}, {10, 5, 380, 224}, {10, 32, 380, 224}},
        {"larger than the area: its top left corner", {0, 32, 800, 568}, {-5, 100, 900, 700}, {0, 32, 900, 700}},
        {"no work area known: unmoved", {0, 0, 0, 0}, {-50, -10, 380, 224}, {-50, -10, 380, 224}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(KaWindowPlacement::keptInside(test.area, test.window), test.expected) << test.name;
}

TEST(KaWindowPlacement, IntersectsTheScreenWithThePublishedArea) {
    EXPECT_EQ(KaWindowPlacement::intersected({0, 0, 1024, 600}, {0, 27, 1024, 573}), (KaRect{0, 27, 1024, 573}));
    // A published area that reaches past the screen is cut back to it on both sides.
    EXPECT_EQ(KaWindowPlacement::intersected({0, 0, 1024, 600}, {-10, 0, 2000, 700}), (KaRect{0, 0, 1024, 600}));
    // The area starts at 1100, right of the screen's end at 1024, so nothing is shared and the
    // result is a default rectangle.
    EXPECT_EQ(KaWindowPlacement::intersected({0, 0, 1024, 600}, {1100, 0, 100, 100}), (KaRect{}));
}
