#include "console/VpnListRowZones.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ZoneCase {
    int row, x, y;
    bool inside;
};

// A 300-wide view with the lists' margin 5 and rows of 60: content right edge 295, row 1 at 65.
const vpnlist::RowGeometry kView{295, 5, 60, 0};

// The badge is hit exactly where it is painted: columns 256 to 293, 5 to 55 below the row's top.
TEST(VpnListRowZonesTest, LockBadgeBoundaries) {
    const std::vector<ZoneCase> cases = {
        {0, 256, 30, true}, {0, 255, 30, false}, {0, 293, 30, true},  {0, 294, 30, false},
        {0, 270, 10, true}, {0, 270, 9, false},  {0, 270, 59, true},  {0, 270, 60, false},
        {1, 256, 70, true}, {1, 256, 69, false}, {1, 256, 119, true}, {1, 256, 120, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vpnlist::inLockBadge(kView, c.row, c.x, c.y), c.inside) << c.row << " " << c.x << "," << c.y;
    // Scrolled by 50: row 1 starts at 15.
    const vpnlist::RowGeometry scrolled{295, 5, 60, 50};
    EXPECT_TRUE(vpnlist::inLockBadge(scrolled, 1, 260, 20));
    EXPECT_FALSE(vpnlist::inLockBadge(scrolled, 1, 260, 19));
    // The painted badge is the zone.
    EXPECT_EQ(vpnlist::lockBadge(295, 5, 60).rect(), (KaRect{256, 10, 38, 50}));
}

// Rows made taller for a larger font: the badge keeps 5 above and below it, the switch
// stays in the row's middle, and the zones follow what is painted.
TEST(VpnListRowZonesTest, TallerRowsMoveTheZonesWithThem) {
    const vpnlist::RowGeometry tall{295, 5, 86, 0};
    EXPECT_EQ(vpnlist::lockBadge(295, 91, 86).rect(), (KaRect{256, 96, 38, 76}));
    EXPECT_TRUE(vpnlist::inLockBadge(tall, 1, 260, 171));
    EXPECT_FALSE(vpnlist::inLockBadge(tall, 1, 260, 172));
    EXPECT_FALSE(vpnlist::inLockBadge(tall, 1, 260, 95));
    EXPECT_EQ(vpnlist::accessSwitch(295, 91, 86).rect(), (KaRect{241, 123, 40, 22}));
    EXPECT_TRUE(vpnlist::inAccessSwitch(tall, 1, 260, 123));
    EXPECT_TRUE(vpnlist::inAccessSwitch(tall, 1, 260, 144));
    EXPECT_FALSE(vpnlist::inAccessSwitch(tall, 1, 260, 145));
    EXPECT_FALSE(vpnlist::inAccessSwitch(tall, 1, 260, 122));
}

TEST(VpnListRowZonesTest, AccessSwitchBoundaries) {
    const std::vector<ZoneCase> cases = {
        {0, 241, 30, true},  {0, 240, 30, false}, {0, 280, 30, true},  {0, 281, 30, false}, {0, 260, 24, true},
        {0, 260, 23, false}, {0, 260, 45, true},  {0, 260, 46, false}, {2, 241, 144, true}, {2, 241, 166, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vpnlist::inAccessSwitch(kView, c.row, c.x, c.y), c.inside) << c.row << " " << c.x << "," << c.y;
    // Extreme rows and offsets do not wrap.
    const vpnlist::RowGeometry huge{295, 5, 1 << 30, -(1 << 30)};
    EXPECT_FALSE(vpnlist::inAccessSwitch(huge, 1 << 30, 260, 30));
    EXPECT_EQ(vpnlist::accessSwitch(295, 5, 60).rect(), (KaRect{241, 24, 40, 22}));
}

} // namespace
