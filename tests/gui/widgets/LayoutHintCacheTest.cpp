#include "LayoutTestSupport.h"

#include <algorithm>
#include <functional>
#include <typeinfo>
#include <vector>

using namespace kalyx::test;

namespace {

using LayoutHintCacheTest = WidgetFixture;

// Counts how often a layout asks it for its hints.
class CountingLeaf : public KaWidget {
public:
    CountingLeaf(KaWidget* parent, long long* asks) : KaWidget(parent), asks_(asks) {}
    KaSize sizeHint() const override {
        ++*asks_;
        return KaWidget::sizeHint();
    }
    KaSize minimumSizeHint() const override {
        ++*asks_;
        return KaWidget::minimumSizeHint();
    }

private:
    long long* asks_;
};

// Counts its minimum asks; its minimum is KaWidget's, and its class says so.
class SizeFreeCountingLeaf : public KaWidget {
public:
    using KaWidget::KaWidget;
    KaSize minimumSizeHint() const override {
        ++minimumAsks;
        return KaWidget::minimumSizeHint();
    }
    mutable int minimumAsks = 0;
};

[[maybe_unused]] const bool kSizeFreeCountingLeafDeclared =
    KaWidget::declareSizeFreeMinimumClass_(typeid(SizeFreeCountingLeaf));

// A minimum that follows the widget's own size.
class HalfSizeMinimumLeaf : public KaWidget {
public:
    using KaWidget::KaWidget;
    KaSize minimumSizeHint() const override { return {width / 2, height / 2}; }
};

// A minimum that follows the children's sizes (the box round them).
class ChildrenBoxMinimum : public KaWidget {
public:
    using KaWidget::KaWidget;
    KaSize minimumSizeHint() const override {
        KaSize box{0, 0};
        for (KaWidget* child : const_cast<ChildrenBoxMinimum*>(this)->childWidgets()) {
            const KaRect r = child->geometry();
            box = {std::max(box.width, r.x + r.width), std::max(box.height, r.y + r.height)};
        }
        return box;
    }
};

// A box whose minimum is its preferred hint, which follows plain children's sizes.
class PreferredAsMinimumLayout : public KaVerticalLayout {
public:
    KaSize minimumSizeHint() const override { return sizeHint(); }
};

// Ten nested vertical boxes, each holding its leaves and, last, the next level.
struct Nest {
    static constexpr int kLevels = 10;
    long long asks = 0;
    KaWidget root;
    std::vector<KaWidget*> levels;
    std::vector<KaVerticalLayout*> layouts;
    explicit Nest(int leavesPerLevel) {
        KaWidget* level = &root;
        for (int depth = 0; depth < kLevels; ++depth) {
            levels.push_back(level);
            auto* layout = new KaVerticalLayout;
            layout->setSpacing(0);
            layout->setMargins(1, 1, 1, 1);
            for (int i = 0; i < leavesPerLevel; ++i) {
                auto* leaf = new CountingLeaf(level, &asks);
                leaf->setMinimumSize(5, 5);
                layout->addWidget(leaf);
            }
            KaWidget* next = depth + 1 < kLevels ? new KaWidget(level) : nullptr;
            if (next != nullptr)
                layout->addWidget(next);
            level->setLayout(layout);
            layouts.push_back(layout);
            level = next;
        }
    }
    KaWidget* innermost() const { return levels.back(); }
};

TEST_F(LayoutHintCacheTest, NestedResizeAsksEachLeafAFewTimesWhateverTheDepth) {
    Nest nest(10);
    nest.root.resize(400, 2000);
    for (int round = 0; round < 4; ++round) {
        nest.asks = 0;
        nest.root.resize(round % 2 == 0 ? 450 : 400, round % 2 == 0 ? 2100 : 2000);
        // Without a cache each level asks the next several times per pass: thousands of asks per leaf.
        EXPECT_LE(nest.asks, 100 * 12) << "round " << round;
        EXPECT_GT(nest.asks, 0) << "round " << round;
    }
}

TEST_F(LayoutHintCacheTest, ChangesBelowReachTheTopHints) {
    // Three nested columns, margins 0, one fixed-hint leaf on each level.
    KaWidget root;
    std::vector<KaWidget*> levels{&root};
    std::vector<KaVerticalLayout*> layouts;
    for (int depth = 0; depth < 3; ++depth) {
        auto* layout = new KaVerticalLayout;
        layout->setSpacing(0);
        layout->setMargins(0, 0, 0, 0);
        layout->addWidget(new HintWidget(levels.back(), {50, 50}, {20, 20}));
        if (depth < 2) {
            levels.push_back(new KaWidget(levels.back()));
            layout->addWidget(levels.back());
        }
        levels[depth]->setLayout(layout);
        layouts.push_back(layout);
    }
    root.resize(400, 400);
    EXPECT_EQ(root.sizeHint(), (KaSize{50, 150}));
    EXPECT_EQ(root.minimumSizeHint(), (KaSize{20, 60}));

    // A child added to the innermost layout.
    auto* added = new HintWidget(levels.back(), {70, 40}, {30, 10});
    layouts.back()->addWidget(added);
    EXPECT_EQ(root.sizeHint(), (KaSize{70, 190}));
    EXPECT_EQ(root.minimumSizeHint(), (KaSize{30, 70}));

    // A minimum size set deep down.
    levels.back()->setMinimumSize(300, 5);
    EXPECT_EQ(root.minimumSizeHint(), (KaSize{300, 70}));
    levels.back()->setMinimumSize(0, 0);

    // A style sheet's minimum on the innermost level, and its removal.
    levels.back()->setStyleSheet("KaWidget { min-width: 900px; }");
    EXPECT_EQ(root.sizeHint().width, 900);
    levels.back()->setStyleSheet("");
    EXPECT_EQ(root.sizeHint().width, 70);

    // The child removed again.
    delete added;
    EXPECT_EQ(root.sizeHint(), (KaSize{50, 150}));
    EXPECT_EQ(root.minimumSizeHint(), (KaSize{20, 60}));

    // Margins and spacing of the deepest layout.
    layouts.back()->setMargins(100, 0, 0, 0);
    EXPECT_EQ(root.sizeHint(), (KaSize{150, 150}));
    layouts.back()->addWidget(new HintWidget(levels.back(), {10, 10}, {10, 10}));
    layouts.back()->setSpacing(7);
    EXPECT_EQ(root.sizeHint(), (KaSize{150, 167}));
}

TEST_F(LayoutHintCacheTest, AHintThatFollowsALeafsSizeIsAskedAgain) {
    KaWidget host;
    auto* layout = new KaVerticalLayout;
    layout->setMargins(0, 0, 0, 0);
    auto* leaf = new KaWidget(&host);
    layout->addWidget(leaf);
    host.setLayout(layout);
    EXPECT_EQ(host.sizeHint().height, leaf->height);
    // A widget without a layout answers its size: a resize by hand shows at once.
    leaf->resize(20, 120);
    EXPECT_EQ(host.sizeHint().height, 120);
    // The layout dropped; the widget answers its own size again.
    host.setLayout(nullptr);
    EXPECT_EQ(host.sizeHint(), (KaSize{host.width, host.height}));
}

// A resize of the top lays its children out; their new sizes cannot change minimums made
// of plain minimums, so the top's own minimum is not asked of every child again.
TEST_F(LayoutHintCacheTest, AResizeBelowKeepsMinimumsThatCannotFollowIt) {
    KaWidget host;
    auto* layout = new KaVerticalLayout;
    std::vector<SizeFreeCountingLeaf*> leaves;
    for (int i = 0; i < 5; ++i) {
        leaves.push_back(new SizeFreeCountingLeaf(&host));
        leaves.back()->setMinimumSize(10 + i, 4);
        layout->addWidget(leaves.back());
    }
    layout->setMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    host.setLayout(layout);
    host.resize(300, 200);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (SizeFreeCountingLeaf* leaf : leaves)
            leaf->minimumAsks = 0;
        host.resize(round % 2 == 0 ? 320 : 300, round % 2 == 0 ? 260 : 200);
        // Every leaf moved and took a new size, and was asked once: by the pass.
        for (SizeFreeCountingLeaf* leaf : leaves)
            EXPECT_EQ(leaf->minimumAsks, 1);
        EXPECT_EQ(leaves.back()->width, round % 2 == 0 ? 320 : 300);
        EXPECT_EQ(host.minimumSizeHint(), (KaSize{14, 20}));
    }
    // A minimum changed below still reaches the top.
    leaves.front()->setMinimumSize(90, 30);
    EXPECT_EQ(host.minimumSizeHint(), (KaSize{90, 46}));
}

// Where a minimum may follow a size, a resize below reaches the top's minimum: a leaf's own
// minimum, a layout that answers its minimum otherwise, a widget in between whose minimum
// reads its children.
TEST_F(LayoutHintCacheTest, AResizeBelowReachesMinimumsThatFollowSizes) {
    struct Case {
        const char* what;
        std::function<KaWidget*(KaWidget& top)> build; // returns the widget resized by hand
        KaSize before;
        KaSize after;
    };
    auto boxOf = [](KaWidget& top, KaAbstractLayout* layout, KaWidget* child) {
        layout->setMargins(0, 0, 0, 0);
        static_cast<KaBoxLayout*>(layout)->addWidget(child);
        top.setLayout(layout);
    };
    const std::vector<Case> cases{
        {"a leaf whose minimum is half its size",
         [&](KaWidget& top) {
             auto* leaf = new HalfSizeMinimumLeaf(&top);
             boxOf(top, new KaVerticalLayout, leaf);
             return leaf;
         },
         {200, 200},
         {50, 30}},
        {"a layout whose minimum is its preferred hint",
         [&](KaWidget& top) {
             auto* leaf = new KaWidget(&top);
             boxOf(top, new PreferredAsMinimumLayout, leaf);
             return leaf;
         },
         {400, 400},
         {100, 60}},
        {"a widget in between whose minimum reads its children",
         [&](KaWidget& top) {
             auto* middle = new ChildrenBoxMinimum(&top);
             auto* leaf = new KaWidget(middle);
             leaf->setGeometry(0, 0, 80, 40);
             boxOf(top, new KaVerticalLayout, middle);
             return leaf;
         },
         {80, 40},
         {100, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KaWidget top;
        KaWidget* resized = c.build(top);
        top.resize(400, 400);
        EXPECT_EQ(top.minimumSizeHint(), c.before);
        resized->resize(100, 60);
        EXPECT_EQ(top.minimumSizeHint(), c.after);
    }
}

} // namespace
