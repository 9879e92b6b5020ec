/*
 * Checks how box layouts divide a length among their items and what size hints they report.
 * Widgets with scripted hints and minimums are added to a layout, a rectangle is passed to
 * applyLayout, and the resulting geometries are compared. That rectangle is used as it stands,
 * while a resize of the host widget takes the margins off first. Spacing and margins are 8 unless
 * a test sets its own.
 */
#include "LayoutTestSupport.h"

#include "gui/widgets/KaSizePolicy.h"
#include "gui/widgets/KaSpacerItem.h"

using namespace kalyx::test;

namespace {

using BoxLayoutTest = WidgetFixture;

struct Geometry {
    int x, y, w, h;
};

void expectGeometry(const KaWidget& widget, Geometry expected) {
    const KaRect r = widget.geometry();
    EXPECT_EQ(r.x, expected.x);
    EXPECT_EQ(r.y, expected.y);
    EXPECT_EQ(r.width, expected.w);
    EXPECT_EQ(r.height, expected.h);
}

// A host whose vertical layout holds three widgets of hint 50, minimum 20.
struct ThreeInColumn {
    // Has to stay the first member: members are initialised in the order of declaration, and the
    // widgets below take the host's address as their parent.
    KaWidget host;
    HintWidget* a = new HintWidget(&host);
    HintWidget* b = new HintWidget(&host);
    HintWidget* c = new HintWidget(&host);
    KaVerticalLayout* layout = new KaVerticalLayout;
    ThreeInColumn() {
        layout->addWidget(a);
        layout->addWidget(b);
        layout->addWidget(c);
        host.setLayout(layout);
    }
};

struct ColumnCase {
    int length;
    int heights[3];
    int tops[3];
};

TEST_F(BoxLayoutTest, ColumnOfThreeFitsGrowsAndShrinks) {
    // Two gaps of 8 come off first. 300 leaves 284, shared as 95, 95 and 94 so that no pixel is
    // lost; 100 leaves 84, or 28 each. 40 leaves 24, but the minimum of 20 holds, so the column
    // ends at 76 and runs past the rectangle.
    const ColumnCase cases[] = {
        {300, {95, 95, 94}, {0, 103, 206}},
        {100, {28, 28, 28}, {0, 36, 72}},
        {40, {20, 20, 20}, {0, 28, 56}},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.length);
        ThreeInColumn column;
        column.layout->applyLayout({10, 8, 60, c.length});
        HintWidget* widgets[] = {column.a, column.b, column.c};
        for (int i = 0; i < 3; ++i)
            expectGeometry(*widgets[i], {10, 8 + c.tops[i], 60, c.heights[i]});
    }
}

TEST_F(BoxLayoutTest, LaysOutThroughTheWidgetInsideTheMargins) {
    ThreeInColumn column;
    // Margins of 8 on each side leave 60 by 300, the first case of the table above, moved to 8,8.
    column.host.resize(76, 316);
    expectGeometry(*column.a, {8, 8, 60, 95});
    expectGeometry(*column.b, {8, 111, 60, 95});
    expectGeometry(*column.c, {8, 214, 60, 94});
}

TEST_F(BoxLayoutTest, StretchSharesLeftoverAndStretchSpacerServedFirst) {
    KaWidget host;
    auto* one = new HintWidget(&host, {10, 10}, {10, 10});
    auto* two = new HintWidget(&host, {10, 10}, {10, 10});
    auto* layout = new KaHorizontalLayout;
    layout->setSpacing(0);
    layout->addWidget(one, 1);
    layout->addWidget(two, 2);
    // The hints use 20 of the 30, and the other 10 are split 1 to 2, which rounds to 3 and 7.
    layout->applyLayout({0, 0, 30, 10});
    EXPECT_EQ(one->geometry().width, 13);
    EXPECT_EQ(two->geometry().width, 17);

    KaHorizontalLayout spaced;
    auto* left = new HintWidget(&host, {10, 10}, {10, 10});
    auto* right = new HintWidget(&host, {10, 10}, {10, 10});
    spaced.addWidget(left);
    spaced.addStretch();
    spaced.addWidget(right);
    // The spacer takes the whole leftover, so both widgets stay at their hint of 10 and right
    // begins at 100 - 10 = 90.
    spaced.applyLayout({0, 0, 100, 10});
    expectGeometry(*left, {0, 0, 10, 10});
    expectGeometry(*right, {90, 0, 10, 10});
    // No widget was given this layout, so the test has to free it.
    delete layout;
}

TEST_F(BoxLayoutTest, ExpandingWidgetTakesLeftoverBeforePreferred) {
    KaWidget host;
    auto* label = new HintWidget(&host, {40, 20}, {10, 10});
    // The class name sets this widget apart from the label, since their hints are equal. It gets
    // all 120 left over: 40 + 120 = 160.
    auto* edit = new HintWidget(&host, {40, 20}, {10, 10}, "KaLineEdit");
    KaHorizontalLayout layout;
    layout.setSpacing(0);
    layout.addWidget(label);
    layout.addWidget(edit);
    layout.applyLayout({0, 0, 200, 20});
    EXPECT_EQ(label->geometry().width, 40);
    EXPECT_EQ(edit->geometry().width, 160);
}

TEST_F(BoxLayoutTest, FixedVerticalPolicyIsCentredAcross) {
    KaWidget host;
    auto* button = new HintWidget(&host, {80, 30}, {10, 10}, "KaPushButton");
    auto* plain = new HintWidget(&host, {80, 30}, {10, 10});
    KaHorizontalLayout layout;
    layout.addWidget(button);
    layout.addWidget(plain);
    // The button keeps its height of 30 and is centred, (40 - 30) / 2 = 5, while the plain widget
    // is stretched to the full 40.
    layout.applyLayout({0, 0, 300, 40});
    EXPECT_EQ(button->geometry().y, 5);
    EXPECT_EQ(button->geometry().height, 30);
    EXPECT_EQ(plain->geometry().y, 0);
    EXPECT_EQ(plain->geometry().height, 40);
}

// A fixed length is the item's length along the layout, in placement and in both hints,
// whatever its hint; one below the item's minimum (a field sized for one font showing a
// larger one) gives way to the minimum, so that the item is never cut.
TEST_F(BoxLayoutTest, FixedLengthIsUsedForPlacementAndHintsUnlessBelowTheMinimum) {
    struct Case {
        int fixed;
        int minimum;
        int length;
    };
    // The minimums lie below, at and above the fixed 34, and only the last, 60, replaces it. The
    // hint of 80 must not show in any result.
    for (const Case& c : {Case{34, 20, 34}, Case{34, 34, 34}, Case{34, 60, 60}}) {
        KaWidget host;
        auto* fixed = new HintWidget(&host, {50, 80}, {20, c.minimum});
        auto* after = new HintWidget(&host, {50, 10}, {20, 10});
        KaVerticalLayout layout;
        layout.setMargins(0, 0, 0, 0);
        layout.setSpacing(0);
        layout.addWidget(fixed, 0, c.fixed);
        layout.addWidget(after, 1);
        layout.applyLayout({0, 0, 50, 200});
        EXPECT_EQ(fixed->geometry().height, c.length) << c.fixed << " with a minimum of " << c.minimum;
        EXPECT_EQ(after->geometry().y, c.length);
        EXPECT_EQ(layout.sizeHint().height, c.length + 10);
        EXPECT_EQ(layout.minimumSizeHint().height, c.length + 10);
    }
    // Across a row the same: a button's text in a larger font widens its fixed slot.
    KaWidget host;
    auto* button = new HintWidget(&host, {140, 30}, {140, 30});
    auto* field = new HintWidget(&host, {100, 30}, {40, 30});
    KaHorizontalLayout row;
    row.setMargins(0, 0, 0, 0);
    row.setSpacing(8);
    row.addWidget(field, 1);
    row.addWidget(button, 0, 110);
    // The fixed 110 gives way to the minimum of 140, which leaves 400 - 140 - 8 = 252 for the
    // field and puts the button at 252 + 8 = 260.
    row.applyLayout({0, 0, 400, 30});
    EXPECT_EQ(button->geometry().width, 140);
    EXPECT_EQ(button->geometry().x, 260);
    EXPECT_EQ(field->geometry().width, 252);
    EXPECT_EQ(row.minimumSizeHint().width, 40 + 8 + 140);
}

TEST_F(BoxLayoutTest, SizeHintsSumAlongAndTakeLargestAcross) {
    KaWidget host;
    KaHorizontalLayout layout;
    EXPECT_EQ(layout.sizeHint(), (KaSize{16, 16}));
    layout.setMargins(1, 2, 3, 4);
    EXPECT_EQ(layout.sizeHint(), (KaSize{4, 6}));
    EXPECT_EQ(layout.minimumSizeHint(), (KaSize{4, 6}));
    layout.addWidget(new HintWidget(&host, {50, 30}, {20, 10}));
    // The hint width of 10 is below this widget's own minimum of 15, so it counts as 15 in both
    // sums.
    layout.addWidget(new HintWidget(&host, {10, 40}, {15, 5}));
    EXPECT_EQ(layout.sizeHint(), (KaSize{50 + 15 + 8 + 4, 40 + 6}));
    EXPECT_EQ(layout.minimumSizeHint(), (KaSize{20 + 15 + 8 + 4, 10 + 6}));
}

TEST_F(BoxLayoutTest, DuplicatesNullsAndIndexesAreHandled) {
    KaWidget host;
    auto* first = new HintWidget(&host);
    auto* second = new HintWidget(&host);
    KaVerticalLayout layout;
    layout.addWidget(nullptr);
    // A negative stretch is stored as 0, and adding the same widget again does not change it to 3.
    // An index out of range is clamped: -5 inserts in front, 1000 at the end.
    layout.addWidget(first, -7);
    layout.addWidget(first, 3);
    layout.insertWidget(-5, second);
    ASSERT_EQ(layout.entries().size(), 2u);
    EXPECT_EQ(layout.entries()[0].item->widget(), second);
    EXPECT_EQ(layout.entries()[1].item->widget(), first);
    EXPECT_EQ(layout.entries()[1].stretch, 0);
    auto* third = new HintWidget(&host);
    layout.insertWidget(1000, third, 5);
    EXPECT_EQ(layout.entries().back().item->widget(), third);
}

TEST_F(BoxLayoutTest, HugeValuesDoNotOverflow) {
    KaWidget host;
    auto* a = new HintWidget(&host, {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX});
    auto* b = new HintWidget(&host, {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX});
    KaHorizontalLayout layout;
    layout.setSpacing(INT_MAX);
    layout.setMargins(INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    layout.addWidget(a, INT_MAX);
    layout.addWidget(b, INT_MAX);
    // Hints, spacing and margins add up to far more than INT_MAX; the sum has to stop there and
    // not wrap to a negative width.
    EXPECT_EQ(layout.sizeHint().width, INT_MAX);
    layout.applyLayout({0, 0, INT_MAX, INT_MAX});
    EXPECT_EQ(a->geometry().x, 0);
}

TEST_F(BoxLayoutTest, LayoutWithoutWidgetNeverLaysOut) {
    KaWidget host;
    auto* child = new HintWidget(&host);
    child->setGeometry(1, 2, 3, 4);
    KaVerticalLayout layout;
    layout.addWidget(child);
    // With no widget behind the layout there is no rectangle to lay out in, so these setters must
    // leave the child's geometry as it was set by hand.
    layout.setSpacing(3);
    layout.setMargins(0, 0, 0, 0);
    expectGeometry(*child, {1, 2, 3, 4});
    EXPECT_TRUE(layout.isDirty());
}

} // namespace
