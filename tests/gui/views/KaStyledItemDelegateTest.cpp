/*
 * Checks the delegate through what it draws and measures. A recording painter turns each drawing
 * call into a line of text, and the tests compare these lines in order: the background first if
 * there is one, then the cell text. The option supplies the rectangle, state, colours and font,
 * while the index supplies only the display value. Size hints and text rectangles are compared
 * with values worked out by hand, including those at the ends of the int range. The last tests
 * cover the editor hooks, overriding through a base reference, and the class names.
 */
#include "ViewsTestSupport.h"

#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/views/KaStyledItemDelegate.h"
#include "support/KaContrastChecker.h"
#include "support/KaRecordingPainter.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using kalyx::test::KaRecordingPainter;
using kalyx::test::ModelSignalLog;

namespace {

// One row per value, handed out as the display value of column 0.
class ValueModel : public KaAbstractItemModel {
public:
    explicit ValueModel(std::vector<KaAny> values) : values_(std::move(values)) {}
    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override {
        // The list is flat: a valid parent has no children, and a column other than 0 does not
        // exist.
        if (parent.isValid() || row < 0 || column != 0 || row >= static_cast<int>(values_.size()))
            return KaModelIndex();
        // The item pointer stays null, so a delegate tested with this model can rely only on
        // data() and not on an item behind the index.
        return KaModelIndex(row, column, nullptr, this);
    }
    KaModelIndex parent(const KaModelIndex&) const override { return KaModelIndex(); }
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(values_.size());
    }
    int columnCount(const KaModelIndex& = KaModelIndex()) const override { return 1; }
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override {
        // Checks the row again, because tests also build indexes by hand without going through
        // index().
        if (role != DisplayRole || index.row < 0 || index.row >= static_cast<int>(values_.size()))
            return KaAny();
        return values_[static_cast<std::size_t>(index.row)];
    }

private:
    std::vector<KaAny> values_;
};

// Records the font of every drawText beside the calls.
class FontRecordingPainter : public KaRecordingPainter {
public:
    // Gets one entry for each text drawn, whereas calls also counts backgrounds.
    std::vector<KaFont> fonts;
    void drawText(const KaRect& r, const KaString& text, KaFlagSet<DrawTextFormat> flags, const KaColor& c,
                  const KaFont& font) override {
        // The text line kept by the base does not mention the font, so the font is stored
        // separately here.
        KaRecordingPainter::drawText(r, text, flags, c, font);
        fonts.push_back(font);
    }
};

// Leaves everything but the rectangle at its default: enabled, with no other state set.
KaStyleOptionViewItem optionAt(const KaRect& rect) {
    KaStyleOptionViewItem option;
    option.rect = rect;
    return option;
}

// Colours in the form the recording painter writes them: a hash followed by three decimal parts,
// not hexadecimal digits.
const std::string kTextColor = "#15.23.42";
const std::string kSelectedTextColor = "#30.64.175";

} // namespace

TEST(KaStyledItemDelegateTest, BackgroundFollowsTheFirstApplyingStateAndTextItsColour) {
    struct Row {
        const char* name;
        bool selected;
        bool hovered;
        bool alternate;
        std::vector<std::string> expected;
    };
    const std::string fill = "fillRoundedRect 10,20,100,30 r10 ";
    // The text starts 12 px inside the cell and loses 12 px on each side: 10 + 12 = 22 and 100 -
    // 24 = 76. The height is unchanged.
    const std::string text = "drawText 22,20,76,30 'abc' 36 ";
    // Only one background is drawn however many states are set: selected wins over hovered, and
    // hovered over alternate. A plain row draws none and leaves what is beneath it visible. Only
    // the selection changes the text colour as well.
    const std::vector<Row> rows = {
        {"plain", false, false, false, {text + kTextColor}},
        {"alternate", false, false, true, {fill + "#250.251.252 #250.251.252 0", text + kTextColor}},
        {"hovered", false, true, false, {fill + "#248.250.252 #248.250.252 0", text + kTextColor}},
        {"hovered alternate", false, true, true, {fill + "#248.250.252 #248.250.252 0", text + kTextColor}},
        {"selected", true, false, false, {fill + "#219.234.254 #219.234.254 0", text + kSelectedTextColor}},
        {"selected hovered", true, true, false, {fill + "#219.234.254 #219.234.254 0", text + kSelectedTextColor}},
        {"selected all", true, true, true, {fill + "#219.234.254 #219.234.254 0", text + kSelectedTextColor}},
    };
    ValueModel model({KaAny("abc")});
    const KaStyledItemDelegate delegate;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KaStyleOptionViewItem option = optionAt({10, 20, 100, 30});
        option.selected = row.selected;
        option.hovered = row.hovered;
        option.alternate = row.alternate;
        // A new painter for each row, so calls left from the previous one cannot hide a missing
        // call.
        KaRecordingPainter painter;
        delegate.paint(&painter, option, model.index(0, 0));
        EXPECT_EQ(painter.calls, row.expected);
    }
}

// With the view's sheet colours, rows draw in the sheet's ink over tints of the view's
// fill: every state stays readable on a dark view (the selection keeps its own pair).
TEST(KaStyledItemDelegateTest, ViewColoursPairTheInkWithEveryRowBackground) {
    struct Row {
        const char* name;
        bool selected;
        bool hovered;
        bool alternate;
        std::vector<std::string> expected;
    };
    const std::string fill = "fillRoundedRect 10,20,100,30 r10 ";
    const std::string text = "drawText 22,20,76,30 'abc' 36 ";
    // The tints match a mix of the view's fill towards its ink, 5% for alternate and 12% for
    // hovered. For the first channel that is 16 + 0.05 * 208 = 26.4, drawn as 26, and 16 + 0.12 *
    // 208 = 40.96, drawn as 41. The selected row looks just as it does without view colours.
    const std::vector<Row> rows = {
        {"plain", false, false, false, {text + "#224.231.233"}},
        {"alternate", false, false, true, {fill + "#26.41.50 #26.41.50 0", text + "#224.231.233"}},
        {"hovered", false, true, false, {fill + "#41.55.63 #41.55.63 0", text + "#224.231.233"}},
        {"selected", true, false, false, {fill + "#219.234.254 #219.234.254 0", text + kSelectedTextColor}},
    };
    ValueModel model({KaAny("abc")});
    const KaStyledItemDelegate delegate;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KaStyleOptionViewItem option = optionAt({10, 20, 100, 30});
        // Turns on the two colours set below it; without view colours, rows use the fixed ones of
        // the test before.
        option.hasViewColors = true;
        option.viewBackground = {16, 31, 40};
        option.viewText = {224, 231, 233};
        option.selected = row.selected;
        option.hovered = row.hovered;
        option.alternate = row.alternate;
        KaRecordingPainter painter;
        delegate.paint(&painter, option, model.index(0, 0));
        EXPECT_EQ(painter.calls, row.expected);
    }
    // The plain fill and the two tints from the table, each against the ink. If a tint in the
    // table changes, its copy here has to change with it.
    for (const KaColor& background : {KaColor{16, 31, 40}, KaColor{26, 41, 50}, KaColor{41, 55, 63}})
        EXPECT_GE(kalyx::test::kaContrastRatio({224, 231, 233}, background), kalyx::test::kMinimumTextContrast);
}

TEST(KaStyledItemDelegateTest, EnabledAndFocusDoNotChangeThePainting) {
    ValueModel model({KaAny("row")});
    const KaStyledItemDelegate delegate;
    // Both states are tried because a selected row takes a different path, with a background and
    // its own text colour.
    for (const bool selected : {false, true}) {
        KaStyleOptionViewItem reference = optionAt({0, 0, 80, 24});
        reference.selected = selected;
        KaRecordingPainter expected;
        delegate.paint(&expected, reference, model.index(0, 0));
        KaStyleOptionViewItem changed = reference;
        changed.enabled = false;
        changed.hasFocus = true;
        KaRecordingPainter painter;
        delegate.paint(&painter, changed, model.index(0, 0));
        EXPECT_EQ(painter.calls, expected.calls);
        // Guards the comparison above it, which would also pass if neither painter had recorded
        // anything: a selected row makes two calls, a plain one only its text.
        EXPECT_EQ(painter.calls.size(), selected ? 2u : 1u);
    }
}

TEST(KaStyledItemDelegateTest, InvalidIndexOrNoPainterDrawsNothing) {
    ValueModel model({KaAny("abc")});
    const KaStyledItemDelegate delegate;
    KaStyleOptionViewItem option = optionAt({0, 0, 100, 30});
    // A selected row would draw a background as well as text, so a paint that did not stop at once
    // would show.
    option.selected = true;
    // The ways an index can be invalid: the default one, a negative row, a negative column, no
    // model, and the answer of a model asked for a row it does not have.
    const std::vector<KaModelIndex> invalid = {
        KaModelIndex(),
        KaModelIndex(-1, 0, nullptr, &model),
        KaModelIndex(0, -1, nullptr, &model),
        KaModelIndex(0, 0, nullptr, nullptr),
        model.index(5, 0),
    };
    for (const KaModelIndex& index : invalid) {
        KaRecordingPainter painter;
        delegate.paint(&painter, option, index);
        EXPECT_TRUE(painter.calls.empty()) << index.row << "," << index.column;
    }
    // There is nothing to compare here; the call passes by returning without using the null
    // painter.
    delegate.paint(nullptr, option, model.index(0, 0));
}

TEST(KaStyledItemDelegateTest, TextRectangleLosesTheMarginsButNotBelowZeroWidth) {
    struct Row {
        KaRect cell;
        KaRect expected;
    };
    // x moves right by 12 and the width shrinks by 24, never below 0: a width of 24 leaves 0, and
    // so do 10 and -40. At the ends of the range the sums stop instead of wrapping, so INT_MAX - 5
    // + 12 gives INT_MAX, and a width of INT_MIN gives 0.
    const std::vector<Row> rows = {
        {{0, 0, 100, 28}, {12, 0, 76, 28}},
        {{-5, 7, 24, 10}, {7, 7, 0, 10}},
        {{3, 4, 10, 0}, {15, 4, 0, 0}},
        {{0, 0, -40, 5}, {12, 0, 0, 5}},
        {{INT_MAX - 5, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MIN, INT_MAX - 24, INT_MAX}},
        {{INT_MIN, 0, INT_MIN, 1}, {INT_MIN + 12, 0, 0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(KaRecordingPainter::rect(row.cell));
        EXPECT_EQ(KaStyledItemDelegate::textRect(row.cell), row.expected);
    }
    ValueModel model({KaAny("x")});
    KaRecordingPainter painter;
    // A cell 20 px wide has no room between its margins, yet the text call is still made, with
    // width 0.
    KaStyledItemDelegate().paint(&painter, optionAt({40, 50, 20, 16}), model.index(0, 0));
    EXPECT_EQ(painter.calls, std::vector<std::string>{"drawText 52,50,0,16 'x' 36 " + kTextColor});
}

TEST(KaStyledItemDelegateTest, TextIsTheDisplayValueAsTextInTheOptionFont) {
    struct Unregistered {
        int value = 3;
    };
    // Numbers and booleans are drawn as their text. An empty value and a type without a text form
    // both become empty text, which still costs one drawText call.
    ValueModel model({KaAny(-12), KaAny(false), KaAny(), KaAny(Unregistered{}), KaAny(KaString("caf\xc3\xa9"))});
    const std::vector<std::string> expected = {"-12", "false", "", "", "caf\xc3\xa9"};
    KaStyleOptionViewItem option = optionAt({0, 0, 200, 20});
    // Differs from the default in family, pixel size and weight, so a delegate that drew with a
    // font of its own would fail the comparison.
    option.font.family = U"Mono";
    option.font.pixelSize = 17;
    option.font.weight = 700;
    const KaStyledItemDelegate delegate;
    for (int row = 0; row < model.rowCount(); ++row) {
        FontRecordingPainter painter;
        delegate.paint(&painter, option, model.index(row, 0));
        ASSERT_EQ(painter.calls.size(), 1u);
        EXPECT_EQ(painter.calls[0], "drawText 12,0,176,20 '" + expected[row] + "' 36 " + kTextColor);
        ASSERT_EQ(painter.fonts.size(), 1u);
        EXPECT_EQ(painter.fonts[0], option.font);
    }
}

TEST(KaStyledItemDelegateTest, PaintsTheStandardModelText) {
    KaStandardItemModel model;
    ASSERT_TRUE(model.appendRow(new KaStandardItem("first")));
    ASSERT_TRUE(model.appendRow(new KaStandardItem("second")));
    KaRecordingPainter painter;
    // The index picks the text and the option alone places it: the second row is drawn at y 28
    // because the rectangle says so.
    KaStyledItemDelegate().paint(&painter, optionAt({0, 28, 120, 28}), model.index(1, 0));
    EXPECT_EQ(painter.calls, std::vector<std::string>{"drawText 12,28,96,28 'second' 36 " + kTextColor});
}

TEST(KaStyledItemDelegateTest, SizeHintFromByteLengthAndFontSize) {
    struct Row {
        const char* text;
        int pointSize;
        int pixelSize;
        KaSize expected;
    };
    // The font size in pixels is the pixel size if one is set, otherwise the point size times
    // 96/72, rounded, with points below 1 taken as 1. Each byte counts 0.6 of that, rounded down
    // and at least 4; a line is 1.4 times as high, rounded down and at least 16. The margins add
    // 24 to the width and 12 to the height. At 9 points that is 12 px, so "abc" needs 3 * 7 + 24 =
    // 45 by 16 + 12 = 28.
    const std::vector<Row> rows = {
        {"abc", 9, 0, {45, 28}},         // 12 px: 7 px per byte, height 16 + 12
        {"", 9, 0, {24, 28}},            // margins only
        {"caf\xc3\xa9", 9, 0, {59, 28}}, // five bytes, not four characters
        {"abc", 0, 0, {36, 28}},         // point size taken as 1: 1 px, 4 px per byte
        {"abc", -7, 0, {36, 28}},        //
        {"abc", 6, 0, {36, 28}},         // 8 px: max(4, 4), height max(16, 11)
        {"abc", 12, 0, {51, 34}},        // 16 px: 9 px per byte, 22 high
        {"abc", 9, 20, {60, 40}},        // pixel size wins: 12 px per byte, 28 high
        {"ab", 30, 1, {32, 28}},         //
        {"abcd", 14, 0, {68, 38}},       // 18.67 + 0.5 -> 19 px: 11 per byte, 26 high
        {"abc", INT_MAX, 0, {INT_MAX, INT_MAX}},
        {"abc", 9, INT_MAX, {INT_MAX, INT_MAX}},
    };
    const KaStyledItemDelegate delegate;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " " + std::to_string(row.pointSize) + "pt " +
                     std::to_string(row.pixelSize) + "px");
        ValueModel model({KaAny(KaString(row.text))});
        KaStyleOptionViewItem option;
        option.font.pointSize = row.pointSize;
        option.font.pixelSize = row.pixelSize;
        EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), row.expected);
    }
}

TEST(KaStyledItemDelegateTest, SizeHintIgnoresTheRectangleAndStateAndIsEmptyForAnInvalidIndex) {
    ValueModel model({KaAny("abc")});
    const KaStyledItemDelegate delegate;
    // The rectangle is far wider and lower than the hint, and the result is still the 45 by 28 of
    // a plain "abc" in the default font.
    KaStyleOptionViewItem option = optionAt({5, 5, 300, 3});
    option.selected = true;
    option.alternate = true;
    EXPECT_EQ(delegate.sizeHint(option, model.index(0, 0)), (KaSize{45, 28}));
    EXPECT_EQ(delegate.sizeHint(option, KaModelIndex()), KaSize{});
    EXPECT_EQ(delegate.sizeHint(option, KaModelIndex(-1, 0, nullptr, &model)), KaSize{});
}

TEST(KaStyledItemDelegateTest, SizeHintWidthSaturatesInsteadOfWrapping) {
    struct Row {
        std::size_t length;
        KaSize expected;
    };
    // A 1,000,000 px font is 600,000 px per byte and 1,400,000 px per line.
    const std::vector<Row> rows = {
        {3'000, {1'800'000'024, 1'400'012}},
        {3'579, {2'147'400'024, 1'400'012}},
        {3'580, {INT_MAX, 1'400'012}},
        {40'000, {INT_MAX, 1'400'012}},
    };
    KaStyleOptionViewItem option;
    option.font.pixelSize = 1'000'000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        ValueModel model({KaAny(KaString(std::string(row.length, 'x')))});
        EXPECT_EQ(KaStyledItemDelegate().sizeHint(option, model.index(0, 0)), row.expected);
    }
}

TEST(KaStyledItemDelegateTest, BaseEditorHooksMakeNoEditorAndLeaveTheModelAlone) {
    KaStandardItemModel model;
    ASSERT_TRUE(model.appendRow(new KaStandardItem("kept")));
    ModelSignalLog log(&model);
    const KaStyledItemDelegate delegate;
    const KaModelIndex index = model.index(0, 0);
    const KaStyleOptionViewItem option = optionAt({0, 0, 50, 20});
    EXPECT_EQ(delegate.createEditor(nullptr, option, index), nullptr);
    // The three hooks accept the null editor that createEditor has just returned, so a caller need
    // not treat a delegate without an editor specially.
    delegate.setEditorData(nullptr, index);
    delegate.setModelData(nullptr, &model, index);
    delegate.updateEditorGeometry(nullptr, option, index);
    EXPECT_EQ(model.data(index).toString(), "kept");
    EXPECT_TRUE(log.events.empty());
}

TEST(KaStyledItemDelegateTest, DerivedDelegateReplacesHooksThroughTheBase) {
    // Neither override looks at its index, so the invalid ones passed below still draw and
    // measure; the check for a valid index belongs to the base versions, not to the caller.
    class Derived : public KaStyledItemDelegate {
    public:
        void paint(KaPainter* painter, const KaStyleOptionViewItem& option, const KaModelIndex&) const override {
            painter->drawRect(option.rect, KaColor{1, 2, 3}, 1);
        }
        KaSize sizeHint(const KaStyleOptionViewItem&, const KaModelIndex&) const override { return {7, 9}; }
    };
    Derived derived;
    // Calling through the base type shows that both hooks are virtual; on the derived object
    // itself they would be found either way.
    const KaStyledItemDelegate& base = derived;
    KaRecordingPainter painter;
    base.paint(&painter, optionAt({1, 2, 3, 4}), KaModelIndex());
    EXPECT_EQ(painter.calls, std::vector<std::string>{"drawRect 1,2,3,4 #1.2.3 1"});
    EXPECT_EQ(base.sizeHint(KaStyleOptionViewItem(), KaModelIndex()), (KaSize{7, 9}));
}

TEST(KaStyledItemDelegateTest, ClassNameAndHierarchy) {
    KaObject owner;
    auto* delegate = new KaStyledItemDelegate(&owner);
    EXPECT_EQ(delegate->parent(), &owner);
    EXPECT_EQ(delegate->className(), "KaStyledItemDelegate");
    const KaList<KaString> hierarchy = delegate->classHierarchy();
    // The list runs from the object's own class up to the root, so a class added between the two
    // would change this count.
    ASSERT_EQ(hierarchy.size(), 2u);
    EXPECT_EQ(hierarchy[0], "KaStyledItemDelegate");
    EXPECT_EQ(hierarchy[1], "KaObject");
}
