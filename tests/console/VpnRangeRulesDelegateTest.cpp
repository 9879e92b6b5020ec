/*
 * Checks how the range rules delegate paints and edits the cells of a real VpnRangeRulesModel.
 * Painting goes to a recording painter, so each expectation is the exact text of the draw calls:
 * rectangle, colours and string. Column 0 holds the kind, column 1 the range and column 2 the
 * state. Editors are taken through create, fill, change and write back, and the result is read
 * from the model.
 */
#include "console/VpnRangeRulesDelegate.h"
#include "console/VpnRangeRulesModel.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "support/KaRecordingPainter.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kalyx::test::KaRecordingPainter;

class VpnRangeRulesDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.appendCsvList_("10.0.0.1/8, nonsense", true);
        model.appendCsvList_("192.168.1.1", false);
        model.appendEntry_(true, "");
    }

    // Paints one cell with a fresh painter, so the returned calls belong to that cell alone.
    std::vector<std::string> paint(int row, int column, KaRect cell, bool selected = false) {
        KaRecordingPainter painter;
        KaStyleOptionViewItem option;
        option.rect = cell;
        option.selected = selected;
        delegate.paint(&painter, option, model.index(row, column));
        return painter.calls;
    }

    // Editors and their timers belong to this thread's loop, made before them and gone after them.
    KaCoreApplication app;
    VpnRangeRulesModel model;
    VpnRangeRulesDelegate delegate;
};

TEST_F(VpnRangeRulesDelegateTest, PillGeometry) {
    struct Case {
        KaRect cell;
        std::size_t bytes;
        KaRect pill;
    };
    // Width is 7 * bytes + 20, at least 72 and at most the cell's width less 12: 5 bytes give 55,
    // raised to 72, and 12 bytes give 104. Height is the cell's less 12, at least 24, and the pill
    // is centred, so a 20-high cell puts it at y = -2. In the last case 2^40 bytes would become 0
    // if cut to 32 bits, so the cap has to come before any narrowing.
    const std::vector<Case> cases = {
        {{0, 0, 120, 38}, 5, {6, 6, 72, 26}},         // "Allow": the minimum width
        {{10, 100, 400, 38}, 12, {16, 106, 104, 26}}, // 7 px a byte + 20
        {{0, 0, 50, 38}, 5, {6, 6, 38, 26}},          // capped at the cell less 12
        {{0, 0, 12, 38}, 5, {6, 6, 0, 26}},           // nothing left
        {{0, 0, 13, 38}, 5, {6, 6, 1, 26}},
        {{0, 0, 120, 20}, 5, {6, -2, 72, 24}}, // never lower than 24
        {{0, 0, 120, 60}, 5, {6, 6, 72, 48}},
        {{0, 0, 1 << 30, 38}, std::size_t(1) << 40, {6, 6, (1 << 30) - 12, 26}},
    };
    for (const auto& c : cases) {
        const KaRect pill = VpnRangeRulesDelegate::pillRect(c.cell, c.bytes);
        EXPECT_EQ(pill, c.pill) << c.cell.width << "x" << c.cell.height << " " << c.bytes;
    }
}

TEST_F(VpnRangeRulesDelegateTest, PaintsKindAndStatePills) {
    const KaRect cell{0, 0, 120, 38};
    EXPECT_EQ(paint(0, 0, cell), (std::vector<std::string>{
                                     "fillRoundedRect 6,6,72,26 r13 #44.110.132 #83.160.186 1",
                                     "drawText 6,6,72,26 'Allow' 37 #244.247.248",
                                 }));
    // Block differs from Allow in its fill, not in its rectangle: both words are five bytes.
    EXPECT_EQ(paint(2, 0, cell)[0], "fillRoundedRect 6,6,72,26 r13 #132.74.74 #182.104.104 1");

    // Each state's pill: green only for "Active"; "Sending", "Unconfirmed" and "Not sent" never green.
    using Delivery = VpnRangeRulesModel::Delivery;
    // One model serves all the cases, so each sets mode, filtering and delivery anew rather than
    // inherit them from the case before.
    struct StateCase {
        int row;
        int mode;
        bool filtering;
        Delivery delivery;
        const char* state;
        const char* fill;
    };
    // Mode 1 applies Allow rules, mode 2 Block rules and mode 0 neither. A confirmed rule is
    // Active only with filtering on and a mode that applies its kind, else Stored. A refused list
    // shows "Not sent" even in mode 0. Rows 1 and 3 show Invalid and Draft because of their own
    // text, although the list is confirmed.
    const std::vector<StateCase> states = {
        {0, 1, false, Delivery::Confirmed, "Stored", "#60.75.84 #78.96.107"},
        {0, 0, true, Delivery::Confirmed, "Stored", "#60.75.84 #78.96.107"},
        {0, 1, true, Delivery::Confirmed, "Active", "#40.108.86 #66.152.122"},
        {0, 1, true, Delivery::Sending, "Sending", "#58.72.128 #98.114.178"},
        {0, 1, true, Delivery::NotSent, "Not sent", "#123.59.59 #182.96.96"},
        {0, 0, true, Delivery::Refused, "Not sent", "#123.59.59 #182.96.96"},
        {0, 1, true, Delivery::Unanswered, "Unconfirmed", "#112.86.36 #170.134.62"},
        {1, 1, true, Delivery::Confirmed, "Invalid", "#123.59.59 #182.96.96"},
        {3, 2, true, Delivery::Confirmed, "Draft", "#101.84.47 #165.130.67"},
        // a Block rule is active when only listed ones are blocked
        {2, 2, true, Delivery::Confirmed, "Active", "#40.108.86 #66.152.122"},
    };
    for (const auto& s : states) {
        model.setRangeMode(s.mode);
        model.setFilteringActive(s.filtering);
        // Both lists get the same delivery, so a case need not say which of them its row belongs
        // to.
        model.setListDelivery(true, s.delivery);
        model.setListDelivery(false, s.delivery);
        EXPECT_EQ(model.data(model.index(s.row, 2), VpnRangeRulesModel::StateRole).toString(), s.state);
        // "Not sent" is eight bytes, "Unconfirmed" eleven: 7 px a byte + 20.
        const std::string rect = std::string(s.state) == "Not sent"      ? "6,6,76,26"
                                 : std::string(s.state) == "Unconfirmed" ? "6,6,97,26"
                                                                         : "6,6,72,26";
        const auto calls = paint(s.row, 2, cell);
        // Stops the test here if a call is missing, since both entries are indexed next.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], "fillRoundedRect " + rect + " r13 " + s.fill + " 1") << s.state;
        EXPECT_EQ(calls[1], "drawText " + rect + " '" + s.state + "' 37 #244.247.248") << s.state;
    }
}

TEST_F(VpnRangeRulesDelegateTest, PaintsTheRangeText) {
    // The text is inset by 12 on each side: x is 120 + 12 = 132 and the width 520 - 24 = 496. In
    // the 120-wide cell further down, 96 pixels hold 13 bytes at 7 each: ten of text and three for
    // the ellipsis.
    const KaRect cell{120, 38, 520, 38};
    struct Case {
        int row;
        bool selected;
        std::string call;
    };
    // A valid rule shows its normalized range, an invalid one the text as typed, and a draft a
    // prompt. Selection changes only the colour.
    const std::vector<Case> cases = {
        {0, false, "drawText 132,38,496,38 '10.0.0.0/8' 36 #224.231.233"},
        {0, true, "drawText 132,38,496,38 '10.0.0.0/8' 36 #244.247.248"},
        {1, false, "drawText 132,38,496,38 'nonsense' 36 #228.126.126"},
        {1, true, "drawText 132,38,496,38 'nonsense' 36 #255.203.203"},
        {3, false, "drawText 132,38,496,38 'Double-click to add a CIDR range' 36 #135.154.160"},
        {3, true, "drawText 132,38,496,38 'Double-click to add a CIDR range' 36 #199.209.212"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paint(c.row, 1, cell, c.selected), (std::vector<std::string>{c.call})) << c.row;
    // A narrow column shows the head of its text and "…" (7 pixels a byte away from a screen).
    EXPECT_EQ(paint(3, 1, {0, 0, 120, 38}),
              (std::vector<std::string>{"drawText 12,0,96,38 'Double-cli\xE2\x80\xA6' 36 #135.154.160"}));
    // A cell with no room left draws no text (a zero-wide rectangle would not clip it).
    EXPECT_EQ(paint(0, 1, {0, 0, 10, 38}), (std::vector<std::string>{"drawText 12,0,0,38 '' 36 #224.231.233"}));
    EXPECT_TRUE(paint(9, 1, cell).empty()); // no such row
    // A default index points at no cell, so nothing is drawn for it.
    KaRecordingPainter painter;
    delegate.paint(&painter, KaStyleOptionViewItem{}, KaModelIndex());
    EXPECT_TRUE(painter.calls.empty());
    EXPECT_EQ(delegate.sizeHint(KaStyleOptionViewItem{}, model.index(0, 0)), (KaSize{0, 38}));
}

TEST_F(VpnRangeRulesDelegateTest, EditorsRoundTripThroughTheModel) {
    KaWidget host;
    const KaStyleOptionViewItem option;
    // The state is worked out by the model, so its column offers no editor.
    EXPECT_EQ(delegate.createEditor(&host, option, model.index(0, 2)), nullptr);

    auto* combo = dynamic_cast<KaComboBox*>(delegate.createEditor(&host, option, model.index(2, 0)));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Allow");
    EXPECT_EQ(combo->itemText(1), "Block");
    delegate.setEditorData(combo, model.index(2, 0));
    EXPECT_EQ(combo->currentIndex(), 1);
    // This edit lasts: row 2 is an Allow rule from here on, which the export below depends on.
    combo->setCurrentIndex(0);
    delegate.setModelData(combo, &model, model.index(2, 0));
    EXPECT_EQ(model.data(model.index(2, 0), DisplayRole).toString(), "Allow");

    auto* edit = dynamic_cast<KaLineEdit*>(delegate.createEditor(&host, option, model.index(0, 1)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->getPlaceholder(), "10.44.0.0/24 or 192.168.10.12");
    delegate.setEditorData(edit, model.index(0, 1));
    EXPECT_EQ(edit->text(), "10.0.0.1/8"); // the raw text, not the normalised one
    // The whole text, 10 bytes, starts out selected, so typing replaces it.
    EXPECT_EQ(edit->selectionAnchor(), 0u);
    EXPECT_EQ(edit->selectionEnd(), 10u);
    EXPECT_EQ(edit->cursorPosition(), 10u);
    edit->setText("192.168.10.12");
    // The Allow export then holds row 0's new address and row 2's, each with /32. Row 1's
    // "nonsense" and row 3's empty draft are left out.
    delegate.setModelData(edit, &model, model.index(0, 1));
    // Row 2 became Allow above; its invalid text stays out of the export.
    EXPECT_EQ(model.exportCsv_(true), "192.168.10.12/32, 192.168.1.1/32");

    // Null editors, models and indexes are ignored.
    delegate.setModelData(nullptr, &model, model.index(0, 1));
    delegate.setModelData(edit, nullptr, model.index(0, 1));
    // The text set before must survive this call, as the next check shows.
    delegate.setEditorData(edit, KaModelIndex());
    EXPECT_EQ(edit->text(), "192.168.10.12");
}

TEST_F(VpnRangeRulesDelegateTest, EditorSitsInsideItsCell) {
    KaWidget host;
    host.resize(800, 400);
    KaLineEdit edit(&host);
    // Hidden first, so the visibility check proves that placing the editor also shows it.
    edit.hide();
    KaStyleOptionViewItem option;
    option.rect = {120, 38, 520, 38};
    delegate.updateEditorGeometry(&edit, option, model.index(0, 1));
    // The editor is inset by 6 at the sides and 4 above and below: 520 - 12 = 508 wide, 38 - 8 =
    // 30 high.
    EXPECT_EQ(edit.frameGeometry(), (KaRect{126, 42, 508, 30}));
    EXPECT_TRUE(edit.getVisible());
    delegate.updateEditorGeometry(nullptr, option, model.index(0, 1));
}

} // namespace
