/*
 * Checks what the two list delegates paint, without a window: small JSON lists are loaded into the
 * models, a delegate paints one row into a recording painter, and the recorded calls are compared
 * as text. The order of the calls is part of what is checked: the card comes first, then the badge
 * and its glyph or the switch's track and knob, then the title and the detail. A second painter
 * keeps rectangles and colours, from which the contrast of each text with the fill beneath it is
 * worked out.
 */
#include "console/VpnEndpointItemDelegate.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"

#include "core/types/KaJsonDocument.h"
#include "support/KaContrastChecker.h"
#include "support/KaRecordingPainter.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kalyx::test::KaRecordingPainter;

// Returns a value, so it can only use EXPECT: gtest's ASSERT macros need a void function. After a
// parse error the test is marked failed but carries on with whatever the root then holds.
KaJsonArray arrayOf(const std::string& json) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(KaString(json), error)) << error;
    return document.root().toArray();
}

// Sets nothing but the cell, so focus and current keep the option's defaults; the focus test fills
// in its own option. The painter is new for each call, which keeps positions such as calls[2] tied
// to this one row.
std::vector<std::string> paintRow(const KaStyledItemDelegate& delegate, const KaModelIndex& index, KaRect cell) {
    KaRecordingPainter painter;
    KaStyleOptionViewItem option;
    option.rect = cell;
    delegate.paint(&painter, option, index);
    return painter.calls;
}

// Keeps each filled shape and each text with the colours they were painted in, so that a
// text can be measured against the fill it lands on.
class VpnRowLayerPainter : public KaRecordingPainter {
public:
    // An empty text is what marks a fill, so a text painted as an empty string would be taken for
    // a fill as well.
    struct Layer {
        KaRect rect;
        KaColor colour;
        std::string text; // empty for a fill
    };
    // Kept in paint order: where two layers overlap, the later one lies on top.
    std::vector<Layer> layers;

    // Stores the fill colour and leaves out the border, since texts are measured against the fill.
    // Passing the call on to the base keeps its list of calls complete.
    void fillRoundedRect(const KaRect& r, int radius, const KaColor& f, const KaColor& b, int w) override {
        layers.push_back({r, f, {}});
        KaRecordingPainter::fillRoundedRect(r, radius, f, b, w);
    }
    // The overload with a radius per corner is the one the catalog badge comes through; without it
    // the badge would be missing from the layers and its glyph would be measured against the card.
    void fillRoundedRect(const KaRect& r, int tl, int tr, int br, int bl, const KaColor& f, const KaColor& b,
                         int w) override {
        layers.push_back({r, f, {}});
        KaRecordingPainter::fillRoundedRect(r, tl, tr, br, bl, f, b, w);
    }
    void drawText(const KaRect& r, const KaString& text, KaFlagSet<DrawTextFormat> flags, const KaColor& c,
                  const KaFont& font) override {
        layers.push_back({r, c, std::string(text)});
        KaRecordingPainter::drawText(r, text, flags, c, font);
    }
};

// Shared edges count as inside, so a rectangle encloses itself. That lets a badge be found as the
// fill under a glyph painted in the very same rectangle.
bool vpnRowEncloses(const KaRect& outer, const KaRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Every text of the row against the last fill painted under it: glyph badges (one
// character filling their badge) are marks held to 3:1, the rest is text held to 4.5:1.
std::vector<std::string> vpnRowContrastFaults(const KaStyledItemDelegate& delegate, const KaModelIndex& index) {
    VpnRowLayerPainter painter;
    KaStyleOptionViewItem option;
    option.rect = {5, 5, 400, 60};
    delegate.paint(&painter, option, index);
    std::vector<std::string> faults;
    for (std::size_t at = 0; at < painter.layers.size(); ++at) {
        const auto& text = painter.layers[at];
        if (text.text.empty())
            continue;
        // The scan does not stop at the first match, so the last enclosing fill painted before the
        // text wins. For a lock both the card and the badge enclose it, and the badge, painted
        // later, is kept.
        const VpnRowLayerPainter::Layer* under = nullptr;
        for (std::size_t below = 0; below < at; ++below)
            if (painter.layers[below].text.empty() && vpnRowEncloses(painter.layers[below].rect, text.rect))
                under = &painter.layers[below];
        // A text that sticks out of every earlier fill has no single background to measure, so it
        // is a fault in itself.
        if (under == nullptr) {
            faults.push_back("'" + text.text + "' has no fill under it");
            continue;
        }
        // Equal rectangles tell a glyph from ordinary text: badge and lock share one rectangle,
        // while a title is smaller than its card and gets the stricter limit.
        const bool mark = under->rect == text.rect;
        const double ratio = kalyx::test::kaContrastRatio(text.colour, under->colour);
        if (ratio < (mark ? 3.0 : kalyx::test::kMinimumTextContrast))
            faults.push_back("'" + text.text + "' " + kalyx::test::kaColorText(text.colour) + " on " +
                             kalyx::test::kaColorText(under->colour) + ": " + std::to_string(ratio));
    }
    // Handing back the faults rather than a bool lets a failed comparison with the empty list
    // print each text with its colours and ratio.
    return faults;
}

TEST(VpnHotspotItemDelegateTest, CardBadgeAndTextsPerRowState) {
    VpnHotspotListModel model;
    model.pendingId = "p";
    // One row per state: inspected, active, pending and, last, one with none of these marks.
    model.update(arrayOf(R"([{"id":"i","name":"Inspected","subnet":"10.0.0.0/8"},{"id":"a"},{"id":"p"},{"id":"x"}])"),
                 "i", "a");
    VpnHotspotItemDelegate delegate;
    delegate.spinFrame = 3;
    const KaRect cell{5, 65, 300, 60};

    const auto inspected = paintRow(delegate, model.index(0, 0), cell);
    // The card leaves 4 pixels of the 60 high cell free above and below: 65 + 4 = 69, and 60 - 8 =
    // 52. The badge ends at 266 + 38 = 304, one pixel short of the card's right edge at 305. The
    // texts start 12 pixels in and end at 17 + 241 = 258, 8 pixels before the badge.
    const std::vector<std::string> expected = {
        "fillRoundedRect 5,69,300,52 r12 #33.57.68 #220.154.84 1",
        "fillRoundedRect 266,70,38,50 r0/11/11/0 #124.57.57 #124.57.57 0", // open lock badge
        "drawText 266,70,38,50 '\xF0\x9F\x94\x93' 37 #255.255.255",
        "drawText 17,77,241,22 'Inspected' 36 #241.245.246",
        "drawText 17,99,241,14 '10.0.0.0/8' 36 #155.175.182",
    };
    EXPECT_EQ(inspected, expected);

    // A row with nothing but an id still gives five calls, so the positions checked here do not
    // depend on which fields are filled.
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

// The card of the row the keys act on is ringed while its list has the focus, in a colour
// apart from the inspected amber and at 3:1 or more against the card fills and the card
// the list sits on; other rows, or an unfocused list, keep their plain border.
TEST(VpnListDelegatesTest, TheKeyRowIsRingedOnlyWhileTheListHasTheFocus) {
    VpnHotspotListModel catalog;
    catalog.update(arrayOf(R"([{"id":"i","name":"Inspected"},{"id":"o","name":"Other"}])"), "i", "");
    VpnEndpointListModel devices;
    devices.update(arrayOf(R"([{"id":"d1","vpnEnabled":true}])"));
    const VpnHotspotItemDelegate catalogDelegate;
    const VpnEndpointItemDelegate deviceDelegate;
    struct Case {
        const char* name;
        // Held by reference, so the delegates have to be declared before the table and live as
        // long as it does.
        const KaStyledItemDelegate& delegate;
        KaModelIndex index;
        bool focus;
        bool current;
        std::string card; // the card's fill and border as painted
    };
    // Fill and border are decided apart: the inspected row keeps its own fill as key row, but the
    // ring takes the place of the amber border. The ring needs both flags; with either one off the
    // border is back to its plain colour and a width of 1.
    const Case cases[] = {
        {"catalog row, focused list, key row", catalogDelegate, catalog.index(1, 0), true, true,
         "#16.31.40 #130.196.255 2"},
        {"inspected catalog row as key row", catalogDelegate, catalog.index(0, 0), true, true,
         "#33.57.68 #130.196.255 2"},
        {"inspected row, list without focus", catalogDelegate, catalog.index(0, 0), false, true,
         "#33.57.68 #220.154.84 1"},
        {"catalog row that is not the key row", catalogDelegate, catalog.index(1, 0), true, false,
         "#16.31.40 #40.63.73 1"},
        {"device key row", deviceDelegate, devices.index(0, 0), true, true, "#16.31.40 #130.196.255 2"},
        {"device row, list without focus", deviceDelegate, devices.index(0, 0), false, true, "#16.31.40 #40.63.73 1"},
    };
    for (const Case& c : cases) {
        KaRecordingPainter painter;
        KaStyleOptionViewItem option;
        option.rect = {5, 5, 300, 60};
        option.hasFocus = c.focus;
        option.current = c.current;
        c.delegate.paint(&painter, option, c.index);
        ASSERT_FALSE(painter.calls.empty()) << c.name;
        // The rectangle is the same in every case, so the ring is the card's own border drawn 2
        // wide and not a further shape around it.
        EXPECT_EQ(painter.calls[0], "fillRoundedRect 5,9,300,52 r12 " + c.card) << c.name;
    }
    const KaColor ring{130, 196, 255};
    for (const KaColor& around : {KaColor{16, 31, 40}, KaColor{33, 57, 68}, KaColor{10, 22, 30}})
        EXPECT_GE(kalyx::test::kaContrastRatio(ring, around), 3.0) << kalyx::test::kaColorText(around);
}

TEST(VpnHotspotItemDelegateTest, SpinnerGlyphWrapsAndNarrowRowsDropTexts) {
    VpnHotspotListModel model;
    model.pendingId = "p";
    model.update(arrayOf(R"([{"id":"p"}])"), "", "");
    VpnHotspotItemDelegate delegate;
    // Pairs of frame and expected glyph. The frame is taken modulo the ten glyphs, so 10 starts
    // again at 0 and 23 gives 3; the counter may run on without being reset.
    const std::vector<std::pair<int, int>> frames = {{0, 0}, {9, 9}, {10, 0}, {23, 3}};
    for (const auto& [frame, glyph] : frames) {
        delegate.spinFrame = frame;
        const auto calls = paintRow(delegate, model.index(0, 0), {0, 0, 200, 60});
        ASSERT_GE(calls.size(), 3u);
        EXPECT_NE(calls[2].find(VpnHotspotItemDelegate::kSpinChars[glyph]), std::string::npos) << frame;
    }
    // The texts get the row's width less 59 pixels, as 300 leaves 241 above. At 59 nothing is left
    // and both are dropped; at 60 one pixel is left and both are painted.
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 59, 60}).size(), 3u); // card and badge only
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 60, 60}).size(), 5u);
    // Nothing for a missing painter or an index without a model.
    EXPECT_TRUE(paintRow(delegate, KaModelIndex(), {0, 0, 200, 60}).empty());
    KaStyleOptionViewItem option;
    delegate.paint(nullptr, option, model.index(0, 0));
    // The hint sets only the height, the same 60 as the cells painted in these tests.
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), (KaSize{0, 60}));
}

// Texts too wide for the row end in "…" inside their room (7 pixels a byte for the
// detail's 9 points and 11 for the title's 14, away from a screen), and the row's tool tip
// keeps them whole.
TEST(VpnListDelegatesTest, LongTextsEndInAnEllipsisInsideTheirRoom) {
    VpnHotspotListModel catalog;
    catalog.update(arrayOf(R"([{"id":"lab","name":"Lab","subnet":"10.9.0.0/24","owner":"ops@nerit.example"}])"), "",
                   "");
    const auto lab = paintRow(VpnHotspotItemDelegate(), catalog.index(0, 0), {5, 5, 300, 60});
    ASSERT_EQ(lab.size(), 5u);
    EXPECT_EQ(lab[3], "drawText 17,17,241,22 'Lab' 36 #241.245.246");
    // The room is 241 pixels, or 34 bytes at 7 each (238). The ellipsis takes 3 bytes in UTF-8,
    // which leaves 31 for the text, up to and including "nerit."; the whole text would need 38
    // bytes, or 266 pixels.
    EXPECT_EQ(lab[4], "drawText 17,39,241,14 '10.9.0.0/24  |  User ops@nerit.\xE2\x80\xA6' 36 #155.175.182");
    EXPECT_EQ(catalog.data(catalog.index(0, 0), ToolTipRole).toString(), "Lab\n10.9.0.0/24  |  User ops@nerit.example");

    VpnEndpointListModel devices;
    devices.update(arrayOf(R"([{"id":"d","machineName":"pi-sensor-north-wing-rack","controlOnline":true},)"
                           R"({"id":"e","machineName":"nas"}])"));
    const auto pi = paintRow(VpnEndpointItemDelegate(), devices.index(0, 0), {5, 5, 300, 60});
    ASSERT_EQ(pi.size(), 5u);
    // The switch leaves the title 224 pixels: 20 bytes at 11 each make 220, so 17 bytes of the
    // name remain beside the 3 of the ellipsis.
    EXPECT_EQ(pi[3], "drawText 17,17,224,22 'pi-sensor-north-w\xE2\x80\xA6' 36 #241.245.246");
    // With no detail the tool tip is the title alone, without an empty second line.
    EXPECT_EQ(devices.data(devices.index(0, 0), ToolTipRole).toString(), "pi-sensor-north-wing-rack");
    EXPECT_EQ(devices.data(devices.index(1, 0), ToolTipRole).toString(), "nas");
}

// An empty value, such as a model gives for a role it does not know, reads as false.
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

    // The track ends at 351 + 40 = 391 and the knob at 371 + 18 = 389, so an "on" knob rests 2
    // pixels from the right end. An "off" knob rests 2 pixels from the left end, at 353.
    const std::vector<std::string> on = {
        "fillRoundedRect 5,9,400,52 r12 #16.31.40 #40.63.73 1",
        "fillRoundedRect 351,24,40,22 r11 #72.148.226 #72.148.226 1",
        "fillRoundedRect 371,26,18,18 r9 #255.255.255 #255.255.255 0",
        "drawText 17,17,324,22 'pc' 36 #241.245.246",
        "drawText 17,39,324,14 'linux' 36 #155.175.182",
    };
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), cell), on);

    const auto off = paintRow(delegate, model.index(1, 0), cell);
    ASSERT_EQ(off.size(), 5u);
    EXPECT_EQ(off[1], "fillRoundedRect 351,24,40,22 r11 #70.82.90 #80.92.100 1");
    EXPECT_EQ(off[2], "fillRoundedRect 353,26,18,18 r9 #255.255.255 #255.255.255 0");

    // Enabled but offline: the knob's side still follows vpnEnabled, while being offline dims
    // track, knob and title. The two flags must stay independent, or an offline device would seem
    // switched off.
    const auto dark = paintRow(delegate, model.index(2, 0), cell);
    ASSERT_EQ(dark.size(), 5u);
    EXPECT_EQ(dark[1], "fillRoundedRect 351,24,40,22 r11 #35.45.52 #45.55.62 1");
    EXPECT_EQ(dark[2], "fillRoundedRect 371,26,18,18 r9 #140.150.158 #140.150.158 0");
    EXPECT_EQ(dark[3], "drawText 17,17,324,22 'dark' 36 #130.145.150");

    // The switch and its margins take 76 pixels (400 leaves 324), so the texts vanish at 76 and
    // return at 77.
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 76, 60}).size(), 3u);
    EXPECT_EQ(paintRow(delegate, model.index(0, 0), {0, 0, 77, 60}).size(), 5u);
    EXPECT_TRUE(paintRow(delegate, KaModelIndex(), cell).empty());
}

TEST(VpnHotspotItemDelegateTest, EveryRowStateReadsAtTheTextMinimum) {
    VpnHotspotListModel model;
    model.pendingId = "p";
    // Each row has a subnet so that its second line has text to measure; empty texts are skipped
    // by the contrast check.
    model.update(arrayOf(R"([{"id":"i","subnet":"10.0.0.0/8","owner":"ann"},{"id":"a","subnet":"10.1.0.0/16"},
                             {"id":"p","subnet":"10.2.0.0/16"},{"id":"x","subnet":"10.3.0.0/16"}])"),
                 "i", "a");
    VpnHotspotItemDelegate delegate;
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(vpnRowContrastFaults(delegate, model.index(row, 0)), std::vector<std::string>{}) << "row " << row;
}

TEST(VpnEndpointItemDelegateTest, EveryRowStateReadsAtTheTextMinimumAndEveryKnobStandsOut) {
    VpnEndpointListModel model;
    // The four rows are the four combinations of online and enabled, each with a platform to fill
    // the detail line.
    model.update(arrayOf(R"([{"id":"on","controlOnline":true,"vpnEnabled":true,"machineName":"pc","platform":"linux"},
                             {"id":"off","controlOnline":true,"vpnEnabled":false,"platform":"mac"},
                             {"id":"dark","controlOnline":false,"vpnEnabled":true,"platform":"win"},
                             {"id":"dim","controlOnline":false,"vpnEnabled":false,"platform":"win"}])"));
    VpnEndpointItemDelegate delegate;
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(vpnRowContrastFaults(delegate, model.index(row, 0)), std::vector<std::string>{}) << "row " << row;
    // A switch is a control a user has to find, one that cannot act too: its knob against
    // its track at the graphics minimum, on and off, online and offline.
    for (int row = 0; row < model.rowCount(); ++row) {
        // The contrast check above looks at texts only, so the switch is measured here: layer 0 is
        // the card, 1 the track and 2 the knob.
        VpnRowLayerPainter painter;
        KaStyleOptionViewItem option;
        option.rect = {5, 5, 400, 60};
        delegate.paint(&painter, option, model.index(row, 0));
        ASSERT_GE(painter.layers.size(), 3u);
        EXPECT_GE(kalyx::test::kaContrastRatio(painter.layers[2].colour, painter.layers[1].colour), 3.0)
            << "row " << row;
    }
}

} // namespace
