#include "LayoutTestSupport.h"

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

} // namespace
