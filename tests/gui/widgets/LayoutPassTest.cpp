#include "LayoutTestSupport.h"

#include "gui/widgets/ResizeEvent.h"

#include <functional>

using namespace kalyx::test;

// A widget whose class registers its own "HorizontalPolicy" property.
class RegisteredPolicyWidget : public HintWidget {
public:
    explicit RegisteredPolicyWidget(KaWidget* parent) : HintWidget(parent, {40, 20}, {10, 10}) {}
    KA_PROPERTY(RegisteredPolicyWidget, KaString, HorizontalPolicy, "Preferred")
};

namespace {

using LayoutPassTest = WidgetFixture;

// Counts how often it is asked for its hints.
class PassCountingLeaf : public HintWidget {
public:
    explicit PassCountingLeaf(KaWidget* parent) : HintWidget(parent, {40, 20}, {10, 10}) {}
    KaSize sizeHint() const override {
        ++hintAsks;
        return HintWidget::sizeHint();
    }
    KaSize minimumSizeHint() const override {
        ++minimumAsks;
        return HintWidget::minimumSizeHint();
    }
    mutable int hintAsks = 0;
    mutable int minimumAsks = 0;
};

// Runs a hook from its first resize event, once.
class ResizeHookLeaf : public HintWidget {
public:
    explicit ResizeHookLeaf(KaWidget* parent) : HintWidget(parent, {40, 20}, {10, 10}) {}
    void resizeEvent(ResizeEvent* event) override {
        HintWidget::resizeEvent(event);
        if (auto hook = std::exchange(onResize, nullptr))
            hook();
    }
    std::function<void()> onResize;
};

// Set between two passes, removed again, or changed through its class's setter: each shows at the next pass.
TEST_F(LayoutPassTest, PolicyPropertiesChangedBetweenPassesApplyAtTheNextPass) {
    KaWidget host;
    auto* plain = new HintWidget(&host, {40, 20}, {10, 10});
    auto* dynamic = new HintWidget(&host, {40, 20}, {10, 10});
    auto* registered = new RegisteredPolicyWidget(&host);
    KaHorizontalLayout layout;
    layout.setSpacing(0);
    layout.addWidget(plain);
    layout.addWidget(dynamic);
    layout.addWidget(registered);
    auto widths = [&] {
        layout.applyLayout({0, 0, 240, 20});
        return std::vector<int>{plain->width, dynamic->width, registered->width};
    };
    // Leftover 120 in equal shares, then all of it to the one expanding widget.
    EXPECT_EQ(widths(), (std::vector<int>{80, 80, 80}));
    dynamic->setProperty("HorizontalPolicy", KaAny(KaString("Expanding")));
    EXPECT_EQ(widths(), (std::vector<int>{40, 160, 40}));
    dynamic->setProperty("HorizontalPolicy", KaAny());
    EXPECT_EQ(widths(), (std::vector<int>{80, 80, 80}));
    registered->setHorizontalPolicy("Expanding");
    EXPECT_EQ(widths(), (std::vector<int>{40, 40, 160}));
    // Fixed widgets get none of the leftover.
    registered->setHorizontalPolicy("Fixed");
    plain->setProperty("HorizontalPolicy", KaAny(KaString("Fixed")));
    EXPECT_EQ(widths(), (std::vector<int>{40, 160, 40}));
}

TEST_F(LayoutPassTest, GridSeesAnExpandingPolicySetBetweenPasses) {
    KaWidget host;
    auto* left = new HintWidget(&host, {40, 20}, {10, 10});
    auto* right = new HintWidget(&host, {40, 20}, {10, 10});
    KaGridLayout grid;
    grid.setHorizontalSpacing(0);
    grid.addWidget(left, 0, 0);
    grid.addWidget(right, 0, 1);
    KaGridLayout::GridMetrics metrics;
    ASSERT_TRUE(grid.measure({0, 0, 200, 20}, &metrics));
    EXPECT_EQ(metrics.columnWidths, (std::vector<int>{40, 40}));
    grid.applyLayout({0, 0, 200, 20});
    right->setProperty("HorizontalPolicy", KaAny(KaString("Expanding")));
    grid.applyLayout({0, 0, 200, 20});
    EXPECT_EQ(left->width, 40);
    EXPECT_EQ(right->geometry().x, 40);
    EXPECT_EQ(right->width, 160);
}

// A pass asks each item for each hint once, however many steps use them.
TEST_F(LayoutPassTest, APassAsksEachItemForItsHintsOnce) {
    KaWidget host;
    std::vector<PassCountingLeaf*> leaves;
    for (int i = 0; i < 4; ++i)
        leaves.push_back(new PassCountingLeaf(&host));
    KaVerticalLayout box;
    KaGridLayout grid;
    for (int i = 0; i < 2; ++i)
        box.addWidget(leaves[i]);
    grid.addWidget(leaves[2], 0, 0);
    grid.addWidget(leaves[3], 1, 0, 1, 2);
    for (PassCountingLeaf* leaf : leaves)
        leaf->hintAsks = leaf->minimumAsks = 0;
    box.applyLayout({0, 0, 100, 300});
    grid.applyLayout({0, 0, 100, 300});
    for (PassCountingLeaf* leaf : leaves) {
        EXPECT_EQ(leaf->hintAsks, 1);
        EXPECT_EQ(leaf->minimumAsks, 1);
    }
    // A layout's minimum reads only the minimums.
    for (PassCountingLeaf* leaf : leaves)
        leaf->hintAsks = leaf->minimumAsks = 0;
    box.minimumSizeHint();
    grid.minimumSizeHint();
    for (PassCountingLeaf* leaf : leaves) {
        EXPECT_EQ(leaf->hintAsks, 0);
        EXPECT_EQ(leaf->minimumAsks, leaf == leaves[3] ? 2 : 1);
    }
}

// A handler run by a placement may lay the same layout out again before the pass ends.
TEST_F(LayoutPassTest, APassStartedFromAPlacementLeavesTheOuterPassSound) {
    for (bool useGrid : {false, true}) {
        SCOPED_TRACE(useGrid ? "grid" : "box");
        KaWidget host;
        std::vector<ResizeHookLeaf*> leaves;
        for (int i = 0; i < 40; ++i)
            leaves.push_back(new ResizeHookLeaf(&host));
        KaAbstractLayout* layout = nullptr;
        if (useGrid) {
            auto* grid = new KaGridLayout;
            // Stretch on every row, so that a taller grid moves every row.
            for (int i = 0; i < 40; ++i) {
                grid->addWidget(leaves[i], i, 0);
                grid->setRowStretch(i, 1);
            }
            layout = grid;
        } else {
            auto* box = new KaVerticalLayout;
            for (ResizeHookLeaf* leaf : leaves)
                box->addWidget(leaf);
            layout = box;
        }
        layout->setMargins(0, 0, 0, 0);
        host.setLayout(layout);
        host.resize(100, 2000);
        const int outerLastY = leaves.back()->geometry().y;
        host.resize(100, 2600);
        const KaRect expected = leaves.back()->geometry();
        host.resize(100, 2000);
        // The first leaf's placement starts a pass of its own for a wider rectangle.
        leaves.front()->onResize = [layout] { layout->applyLayout({0, 0, 150, 1000}); };
        host.resize(100, 2600);
        // The leaves after it are placed by the outer pass.
        EXPECT_EQ(leaves.back()->geometry(), expected);
        EXPECT_NE(leaves.back()->geometry().y, outerLastY);
    }
}

} // namespace
