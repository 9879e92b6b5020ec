/*
 * Pins what a new option record starts with: an empty rectangle, the default font and the enabled
 * state, with the four other flags checked here off.
 */
#include "gui/views/KaStyleOptionViewItem.h"

#include <gtest/gtest.h>

TEST(KaStyleOptionViewItemTest, FreshRecordIsEnabledWithTheDefaultFont) {
    const KaStyleOptionViewItem option;
    EXPECT_EQ(option.rect, KaRect{});
    EXPECT_EQ(option.font.family, U"Segoe UI");
    EXPECT_EQ(option.font.pointSize, 9);
    EXPECT_EQ(option.font.weight, 400);
    EXPECT_TRUE(option.enabled);
    EXPECT_FALSE(option.selected);
    EXPECT_FALSE(option.hovered);
    EXPECT_FALSE(option.hasFocus);
    EXPECT_FALSE(option.alternate);
}
