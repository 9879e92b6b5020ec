/*
 * Checks how KaGridLayout turns hints, spans, stretches and policies into column and row sizes,
 * and which placements it refuses. Tests fill a grid with HintWidgets, built from a parent, a
 * preferred hint, a minimum hint and sometimes a class name that selects a default policy, then
 * call measure() for the numbers or applyLayout() for the resulting geometry. Both use the given
 * rectangle as it is, while sizeHint() adds the default margins of 8 a side, 16 per axis.
 */
#include "LayoutTestSupport.h"

using namespace kalyx::test;

namespace {

using GridLayoutTest = WidgetFixture;

// Two columns with hint widths 100 and 60, spacing 10, no margins.
struct TwoColumns {
    // Stays declared before left and right, whose initializers pass its address as their parent;
    // grid comes last and so is destroyed first.
    KaWidget host;
    HintWidget* left = new HintWidget(&host, {100, 20}, {10, 10});
    HintWidget* right = new HintWidget(&host, {60, 20}, {10, 10});
    KaGridLayout grid;
    TwoColumns() {
        grid.setHorizontalSpacing(10);
        grid.addWidget(left, 0, 0);
        grid.addWidget(right, 0, 1);
    }
    KaGridLayout::GridMetrics measure(int width) {
        KaGridLayout::GridMetrics metrics;
        EXPECT_TRUE(grid.measure({0, 0, width, 20}, &metrics));
        return metrics;
    }
};

TEST_F(GridLayoutTest, ColumnsGrowByStretchOrStayOrShrink) {
    struct Case {
        int width;
        bool stretch;
        int widths[2];
        int secondX;
    };
    // At 400 the gap leaves 390, and the 230 beyond the hints splits into 115 each: 215 and 175,
    // second column at 215 + 10. Without stretch the surplus stays unused. At 110 only 100 remains
    // for hints of 160, so the columns shrink roughly in the ratio 100:60.
    const Case cases[] = {{400, true, {215, 175}, 225}, {400, false, {100, 60}, 110}, {110, false, {63, 37}, 73}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // A new grid for each case, so that stretch set for one does not carry over to the next.
        TwoColumns grid;
        if (c.stretch) {
            grid.grid.setColumnStretch(0, 1);
            grid.grid.setColumnStretch(1, 1);
        }
        const auto metrics = grid.measure(c.width);
        ASSERT_EQ(metrics.columnWidths.size(), 2u);
        EXPECT_EQ(metrics.columnWidths[0], c.widths[0]);
        EXPECT_EQ(metrics.columnWidths[1], c.widths[1]);
        EXPECT_EQ(metrics.columnPositions[1], c.secondX);
    }
}

TEST_F(GridLayoutTest, SpanningHintWidensColumnsEvenlyOrTheExpandingOne) {
    for (const bool expanding : {false, true}) {
        SCOPED_TRACE(expanding);
        KaWidget host;
        auto* left = new HintWidget(&host, {100, 20}, {10, 10}, expanding ? "KaLineEdit" : "");
        auto* right = new HintWidget(&host, {60, 20}, {10, 10});
        auto* wide = new HintWidget(&host, {300, 20}, {10, 10});
        KaGridLayout grid;
        grid.setHorizontalSpacing(10);
        grid.addWidget(wide, 0, 0, 1, 2);
        grid.addWidget(left, 1, 0);
        grid.addWidget(right, 1, 1);
        KaGridLayout::GridMetrics metrics;
        ASSERT_TRUE(grid.measure({0, 0, 300, 100}, &metrics));
        // The span needs 300 - 10 = 290 and the columns offer 100 + 60, so 130 is missing. It goes
        // half to each column, 65 apiece, or entirely to the column holding the KaLineEdit, whose
        // horizontal policy is Expanding.
        EXPECT_EQ(metrics.columnWidths[0], expanding ? 230 : 165);
        EXPECT_EQ(metrics.columnWidths[1], expanding ? 60 : 125);
    }
}

TEST_F(GridLayoutTest, OverlapIsRefusedAfterReparenting) {
    KaWidget host;
    KaWidget elsewhere;
    auto* first = new HintWidget(&host);
    auto* second = new HintWidget(&elsewhere);
    auto* grid = new KaGridLayout;
    host.setLayout(grid);
    grid->addWidget(first, 0, 0);
    // The cell is taken, so no entry is added, yet the widget has already moved to the grid's
    // host.
    grid->addWidget(second, 0, 0);
    EXPECT_EQ(grid->entries().size(), 1u);
    EXPECT_EQ(second->parent(), &host);
    // Adding a widget again to the cell it already holds must not create a second entry.
    grid->addWidget(first, 0, 0);
    EXPECT_EQ(grid->entries().size(), 1u);
    grid->addWidget(second, 0, 1);
    EXPECT_EQ(grid->entries().size(), 2u);
}

TEST_F(GridLayoutTest, LoneEntryAtRowTwoGivesThreeRows) {
    KaWidget host;
    auto* only = new HintWidget(&host, {40, 30}, {10, 10});
    KaGridLayout grid;
    grid.addWidget(only, 2, 0);
    KaGridLayout::GridMetrics metrics;
    ASSERT_TRUE(grid.measure({0, 0, 100, 100}, &metrics));
    EXPECT_EQ(metrics.rowCount, 3);
    EXPECT_EQ(metrics.rowHeights, (std::vector<int>{0, 0, 30}));
    // The two empty rows have no height but still take the default spacing of 8, so row two starts
    // at 16. The height hint below counts both gaps as well: 30 + 16 + 16 of margins.
    EXPECT_EQ(metrics.rowPositions, (std::vector<int>{0, 8, 16}));
    EXPECT_EQ(grid.sizeHint(), (KaSize{40 + 16, 30 + 16 + 16}));
}

TEST_F(GridLayoutTest, ButtonInCellGrowsWideAndCentresVertically) {
    KaWidget host;
    auto* button = new HintWidget(&host, {80, 30}, {10, 10}, "KaPushButton");
    auto* fixed = new HintWidget(&host, {80, 30}, {10, 10});
    fixed->setProperty("HorizontalPolicy", KaAny(KaString("Fixed")));
    KaGridLayout grid;
    grid.setVerticalSpacing(0);
    grid.addWidget(button, 0, 0);
    grid.addWidget(fixed, 1, 0);
    grid.setColumnStretch(0, 1);
    // The 60 of height is exactly two rows of 30. The button's Minimum policy lets it fill the 120
    // width, while the Fixed widget keeps its hint of 80.
    grid.applyLayout({0, 0, 120, 60});
    EXPECT_EQ(button->geometry(), (KaRect{0, 0, 120, 30}));
    EXPECT_EQ(fixed->geometry(), (KaRect{0, 30, 80, 30}));
}

TEST_F(GridLayoutTest, BadPlacementsAreRefused) {
    KaWidget host;
    auto* widget = new HintWidget(&host);
    KaGridLayout grid;
    grid.addWidget(nullptr, 0, 0);
    grid.addWidget(widget, -1, 0);
    grid.addWidget(widget, 0, -1);
    grid.addWidget(widget, 0, 0, 0, 1);
    grid.addWidget(widget, 0, 0, 1, -3);
    grid.addWidget(widget, 2147483647, 0);
    grid.addWidget(widget, 0, 65536);
    // The start column is valid here, but start plus span would overflow an int.
    grid.addWidget(widget, 0, 1, 1, INT_MAX);
    EXPECT_TRUE(grid.entries().empty());
    // Index 65535 is still accepted, whereas 65536 was refused above.
    grid.addWidget(widget, 65535, 0);
    ASSERT_EQ(grid.entries().size(), 1u);
    // A refused move must leave the widget's existing placement untouched.
    grid.addWidget(widget, 2147483647, 0);
    EXPECT_EQ(grid.entries()[0].row, 65535);
    // Stretch on an impossible column is ignored and must not enlarge the grid, hence the single
    // column below.
    grid.setColumnStretch(-1, 3);
    grid.setColumnStretch(INT_MAX, 3);
    KaGridLayout::GridMetrics metrics;
    EXPECT_TRUE(grid.measure({0, 0, 100, 100}, &metrics));
    EXPECT_EQ(metrics.columnCount, 1);
    EXPECT_FALSE(grid.measure({0, 0, 100, 100}, nullptr));
}

TEST_F(GridLayoutTest, EmptyGridHintsItsMargins) {
    KaGridLayout grid;
    EXPECT_EQ(grid.sizeHint(), (KaSize{16, 16}));
    grid.setMargins(0, 0, 0, 0);
    EXPECT_EQ(grid.minimumSizeHint(), (KaSize{0, 0}));
    KaGridLayout::GridMetrics metrics;
    // With no entries there is nothing to measure, so the call fails even with a valid output
    // pointer.
    EXPECT_FALSE(grid.measure({0, 0, 10, 10}, &metrics));
}

} // namespace
