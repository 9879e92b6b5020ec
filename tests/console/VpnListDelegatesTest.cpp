#include "console/VpnEndpointItemDelegate.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"

#include "core/types/KaJsonDocument.h"
#include "support/KaRecordingPainter.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kalyx::test::KaRecordingPainter;

KaJsonArray arrayOf(const std::string& json) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(KaString(json), error)) << error;
    return document.root().toArray();
}

std::vector<std::string> paintRow(const KaStyledItemDelegate& delegate, const KaModelIndex& index, KaRect cell) {
    KaRecordingPainter painter;
    KaStyleOptionViewItem option;
    option.rect = cell;
    delegate.paint(&painter, option, index);
    return painter.calls;
}

TEST(VpnHotspotItemDelegateTest, CardBadgeAndTextsPerRowState) {
    VpnHotspotListModel model;
    model.pendingId = "p";
    model.update(arrayOf(R"([{"id":"i","name":"Inspected","subnet":"10.0.0.0/8"},{"id":"a"},{"id":"p"},{"id":"x"}])"),
                 "i", "a");
    VpnHotspotItemDelegate delegate;
    delegate.spinFrame = 3;
    const KaRect cell{5, 65, 300, 60};

    const auto inspected = paintRow(delegate, model.index(0, 0), cell);
    const std::vector<std::string> expected = {
        "fillRoundedRect 5,69,300,52 r12 #33.57.68 #220.154.84 1",
        "fillRoundedRect 266,70,38,50 r0/11/11/0 #124.57.57 #124.57.57 0", // open lock badge
        "drawText 266,70,38,50 '\xF0\x9F\x94\x93' 37 #255.255.255",
        "drawText 17,77,241,22 'Inspected' 36 #241.245.246",
        "drawText 17,99,241,14 '10.0.0.0/8' 36 #120.140.148",
    };
    EXPECT_EQ(inspected, expected);

    const auto active = paintRow(delegate, model.index(1, 0), cell);
    ASSERT_EQ(active.size(), 5u);
    EXPECT_EQ(active[0], "fillRoundedRect 5,69,300,52 r12 #16.31.40 #40.63.73 1");
    EXPECT_EQ(active[1], "fillRoundedRect 266,70,38,50 r0/11/11/0 #46.120.78 #46.120.78 0");
    EXPECT_EQ(active[2], "drawText 266,70,38,50 '\xF0\x9F\x94\x92' 37 #255.255.255");

    const auto pending = paintRow(delegate, model.index(2, 0), cell);
    ASSERT_EQ(pending.size(), 5u);
    EXPECT_EQ(pending[1], "fillRoundedRect 266,70,38,50 r0/11/11/0 #140.110.40 #140.110.40 0");
    EXPECT_EQ(pending[2],
              std::string("drawText 266,70,38,50 '") + VpnHotspotItemDelegate::kSpinChars[3] + "' 37 #255.255.255");
}

TEST(VpnHotspotItemDelegateTest, SpinnerGlyphWrapsAndNarrowRowsDropTexts) {
    VpnHotspotListModel model;
    model.pendingId = "p";
    model.update(arrayOf(R"([{"id":"p"}])"), "", "");
    VpnHotspotItemDelegate delegate;
    const std::vector<std::pair<int, int>> frames = {{0, 0}, {9, 9}, {10, 0}, {23, 3}};
    for (const auto& [frame, glyph] : frames) {
        delegate.spinFrame = frame;
        const auto calls = paintRow(delegate, model.index(0, 0), {0, 0, 200, 60});
        ASSERT_GE(calls.size(), 3u);
        EXPECT_NE(calls[2].find(VpnHotspotItemDelegate::kSpinChars[glyph]), std::string::npos) << frame;
    }
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 59, 60}).size(), 3u); // card and badge only
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 60, 60}).size(), 5u);
    // Nothing for a missing painter or an index without a model.
    EXPECT_TRUE(paintRow(delegate, KaModelIndex(), {0, 0, 200, 60}).empty());
    KaStyleOptionViewItem option;
    delegate.paint(nullptr, option, model.index(0, 0));
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), (KaSize{0, 60}));
}

TEST(VpnHotspotItemDelegateTest, BoolFromAnyReadsOnlyBoolsAndTheirConversions) {
    EXPECT_TRUE(VpnHotspotItemDelegate::boolFromAny_(KaAny(true)));
    EXPECT_FALSE(VpnHotspotItemDelegate::boolFromAny_(KaAny(false)));
    EXPECT_FALSE(VpnHotspotItemDelegate::boolFromAny_(KaAny()));
}

TEST(VpnEndpointItemDelegateTest, SwitchTrackAndKnobPerState) {
    VpnEndpointListModel model;
    model.update(arrayOf(R"([{"id":"on","controlOnline":true,"vpnEnabled":true,"machineName":"pc","platform":"linux"},
                             {"id":"off","controlOnline":true,"vpnEnabled":false},
                             {"id":"dark","controlOnline":false,"vpnEnabled":true}])"));
    VpnEndpointItemDelegate delegate;
    const KaRect cell{5, 5, 400, 60};

    const std::vector<std::string> on = {
        "fillRoundedRect 5,9,400,52 r12 #16.31.40 #40.63.73 1",
        "fillRoundedRect 351,24,40,22 r11 #76.154.230 #76.154.230 1",
        "fillRoundedRect 371,26,18,18 r9 #255.255.255 #255.255.255 0",
        "drawText 17,17,324,22 'pc' 36 #241.245.246",
        "drawText 17,39,324,14 'linux' 36 #120.140.148",
    };
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), cell), on);

    const auto off = paintRow(delegate, model.index(1, 0), cell);
    ASSERT_EQ(off.size(), 5u);
    EXPECT_EQ(off[1], "fillRoundedRect 351,24,40,22 r11 #70.82.90 #80.92.100 1");
    EXPECT_EQ(off[2], "fillRoundedRect 353,26,18,18 r9 #255.255.255 #255.255.255 0");

    const auto dark = paintRow(delegate, model.index(2, 0), cell);
    ASSERT_EQ(dark.size(), 5u);
    EXPECT_EQ(dark[1], "fillRoundedRect 351,24,40,22 r11 #35.45.52 #45.55.62 1");
    EXPECT_EQ(dark[2], "fillRoundedRect 371,26,18,18 r9 #90.100.108 #90.100.108 0");
    EXPECT_EQ(dark[3], "drawText 17,17,324,22 'dark' 36 #130.145.150");

    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 76, 60}).size(), 3u);
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 77, 60}).size(), 5u);
    EXPECT_TRUE(paintRow(delegate, KaModelIndex(), cell).empty());
}

} // namespace
