#include "console/VpnListRowZones.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ZoneCase {
    int row, x, y;
    bool inside;
};

// A 300-wide view with the lists' margin 5 and rows of 60: right edge 295, row 1 at 65.
const vpnlist::RowGeometry kView{300, 5, 60, 0};

TEST(VpnListRowZonesTest, LockBadgeBoundaries) {
    const std::vector<ZoneCase> cases = {
        {0, 257, 30, true}, {0, 256, 30, false}, {0, 294, 30, true},  {0, 295, 30, false},
        {0, 270, 9, true},  {0, 270, 8, false},  {0, 270, 60, true},  {0, 270, 61, false},
        {1, 257, 69, true}, {1, 257, 68, false}, {1, 257, 120, true}, {1, 257, 121, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vpnlist::inLockBadge(kView, c.row, c.x, c.y), c.inside) << c.row << " " << c.x << "," << c.y;
    // Scrolled by 50: row 1 starts at 15.
    const vpnlist::RowGeometry scrolled{300, 5, 60, 50};
    EXPECT_TRUE(vpnlist::inLockBadge(scrolled, 1, 260, 19));
    EXPECT_FALSE(vpnlist::inLockBadge(scrolled, 1, 260, 18));
}

TEST(VpnListRowZonesTest, AccessSwitchBoundaries) {
    const std::vector<ZoneCase> cases = {
        {0, 241, 30, true},  {0, 240, 30, false}, {0, 280, 30, true},  {0, 281, 30, false}, {0, 260, 24, true},
        {0, 260, 23, false}, {0, 260, 45, true},  {0, 260, 46, false}, {2, 241, 144, true}, {2, 241, 166, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vpnlist::inAccessSwitch(kView, c.row, c.x, c.y), c.inside) << c.row << " " << c.x << "," << c.y;
    // Extreme rows and offsets do not wrap.
    const vpnlist::RowGeometry huge{300, 5, 1 << 30, -(1 << 30)};
    EXPECT_FALSE(vpnlist::inAccessSwitch(huge, 1 << 30, 260, 30));
}

} // namespace
