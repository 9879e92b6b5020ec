/*
 * Drives the shared tool tip object with simulated mouse moves and checks when its popup appears,
 * where it sits, how its text is measured and what it paints. A move hands over a root, the widget
 * under the pointer and a position; the object picks a target and waits, and the popup becomes
 * visible once the event loop has run past the delay. Tests therefore pump the loop between a move
 * and the checks on a shown box. The object outlives each test, so the fixture hides it on the way
 * out and the next test starts without a target.
 */
#include "WidgetTestSupport.h"

#include "../../support/KaLoopTestSupport.h"
#include "../../support/KaRecordingPainter.h"
#include "gui/widgets/KaToolTipPopup.h"
#include "gui/widgets/PaintEvent.h"

#include <chrono>

using namespace kalyx::test;

namespace {

class ToolTipTest : public WidgetFixture {
protected:
    ~ToolTipTest() override { KaToolTip::instance_().hide_(); }

    KaToolTip& tips = KaToolTip::instance_();

    // The null check has to come first: there may be no popup before the first showing.
    bool waitShown() {
        return pumpUntil(app, [this] {
            KaToolTip::Popup* box = tips.popup();
            return box != nullptr && box->getVisible();
        });
    }
};

// The second move arrives during the wait and replaces the stored position, so the box lands 16
// right of and 22 below it: 20 + 16 = 36 and 30 + 22 = 52. A move after the showing leaves the box
// where it is.
TEST_F(ToolTipTest, ShownAfterTheDelayAtTheLastStoredPosition) {
    KaWidget root;
    root.resize(400, 300);
    auto* tipped = new KaWidget(&root);
    tipped->setGeometry(0, 0, 200, 200);
    tipped->setToolTips("Save");
    const auto started = std::chrono::steady_clock::now();
    tips.handleMouseMove_(&root, tipped, 10, 10);
    tips.handleMouseMove_(&root, tipped, 20, 30);
    EXPECT_TRUE(tips.isPending());
    ASSERT_TRUE(waitShown());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(690));
    KaToolTip::Popup* box = tips.popup();
    EXPECT_EQ(box->parent(), &root);
    EXPECT_EQ(box->geometry().x, 36);
    EXPECT_EQ(box->geometry().y, 52);
    tips.handleMouseMove_(&root, tipped, 50, 60);
    EXPECT_EQ(box->geometry().x, 36);
    EXPECT_FALSE(tips.isPending());
}

// A widget without a tip of its own borrows the one of an ancestor, and the target is then that
// ancestor, not the widget under the pointer.
TEST_F(ToolTipTest, OuterTipThroughUntippedChildAndHiddenNever) {
    KaWidget root;
    root.resize(400, 300);
    auto* outer = new KaWidget(&root);
    outer->setToolTips("outer");
    auto* inner = new KaWidget(outer);
    tips.handleMouseMove_(&root, inner, 5, 5);
    EXPECT_EQ(tips.target(), outer);
    EXPECT_EQ(tips.text(), KaString("outer"));
    outer->hide();
    tips.handleMouseMove_(&root, inner, 5, 5);
    EXPECT_EQ(tips.target(), nullptr);
    EXPECT_FALSE(tips.isPending());
    tips.handleMouseMove_(nullptr, inner, 5, 5);
    EXPECT_EQ(tips.target(), nullptr);
}

TEST_F(ToolTipTest, PlacementKeepsTheBoxInsideTheRoot) {
    struct Case {
        int rootW, rootH, x, y, expectX, expectY;
    };
    // The second case would start at 390 + 16 = 406, outside the root, so it is pulled back to 400
    // - 100 - 6 = 294 and 300 - 30 - 6 = 264. In the third the box is larger than the root, and
    // the margin of 6 wins on both axes.
    const Case cases[] = {{400, 300, 10, 10, 26, 32}, {400, 300, 390, 290, 294, 264}, {50, 20, 10, 10, 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        KaWidget root;
        root.resize(c.rootW, c.rootH);
        root.setToolTips("0123456789abcd"); // 14 bytes at 7 pixels: hint 118 by 30
        tips.handleMouseMove_(&root, &root, c.x, c.y);
        ASSERT_TRUE(waitShown());
        KaToolTip::Popup* box = tips.popup();
        EXPECT_EQ(box->hintWidth, 118);
        EXPECT_EQ(box->hintHeight, 30);
        // The same text is not measured again, so a hint of 100 by 30 holds for the next showing.
        box->hintWidth = 100;
        tips.hide_();
        // Placement must read the stored hint: with the measured 118 the second case would give
        // 276 instead of 294.
        tips.handleMouseMove_(&root, &root, c.x, c.y);
        ASSERT_TRUE(waitShown());
        ASSERT_EQ(tips.popup(), box);
        EXPECT_EQ(box->geometry().x, c.expectX);
        EXPECT_EQ(box->geometry().y, c.expectY);
        tips.hide_();
    }
}

TEST_F(ToolTipTest, MetricsOfLines) {
    KaWidget root;
    KaToolTip::Popup box(&root);
    struct Case {
        std::string text;
        int width, height;
    };
    // Height is 18 per line plus 12, width is the text plus 20, kept within 40 and 540. Long lines
    // wrap by pixels, not by whole characters: 1048576 bytes at 7 pixels are 7340032, and divided
    // by 520 and rounded up that gives 14116 lines. A final newline opens no further line.
    const Case cases[] = {
        {"", 40, 30},
        {"a\n\nb", 40, 66},
        {std::string(100, 'x'), 540, 48},
        {"\n", 40, 30},
        {"ab\n", 40, 30},
        {std::string(1 << 20, '\n'), 40, 18 * (1 << 20) + 12},
        {std::string(1 << 20, 'y'), 540, 18 * 14116 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        box.text = c.text;
        box.updateMetrics_();
        EXPECT_EQ(box.hintWidth, c.width);
        EXPECT_EQ(box.hintHeight, c.height);
        EXPECT_EQ(box.sizeHint(), (KaSize{c.width, c.height}));
    }
    EXPECT_EQ(box.className(), KaString("KaToolTip::Popup"));
}

TEST_F(ToolTipTest, PaintsTheFixedLook) {
    KaWidget root;
    auto* box = new KaToolTip::Popup(&root);
    box->text = "tip";
    box->setGeometry(0, 0, 60, 30);
    KaRecordingPainter painter;
    PaintEvent event(&painter, {0, 0, 60, 30});
    box->paintEvent(&event);
    ASSERT_EQ(painter.calls.size(), 2u);
    EXPECT_EQ(painter.calls[0], "fillRoundedRect 0,0,60,30 r10 #15.23.42 #30.41.59 1");
    // The text area is the box less 10 at each side and 6 above and below: 60 - 20 = 40 by 30 - 12
    // = 18.
    EXPECT_EQ(painter.calls[1], "drawText 10,6,40,18 'tip' 16 #241.245.249");
    box->paintEvent(nullptr);
}

// Hiding has to clear the target; otherwise a move over the same widget would look like no change
// and start no new wait.
TEST_F(ToolTipTest, HideThenSameWidgetRestartsTheDelay) {
    KaWidget root;
    root.resize(400, 300);
    root.setToolTips("tip");
    tips.handleMouseMove_(&root, &root, 1, 1);
    ASSERT_TRUE(waitShown());
    tips.hide_();
    EXPECT_FALSE(tips.popup()->getVisible());
    EXPECT_EQ(tips.target(), nullptr);
    tips.handleMouseMove_(&root, &root, 1, 1);
    EXPECT_TRUE(tips.isPending());
    EXPECT_FALSE(tips.popup()->getVisible());
}

TEST_F(ToolTipTest, RootDestroyedWhilePendingReturnsToIdle) {
    auto* root = new KaWidget;
    root->resize(400, 300);
    root->setToolTips("tip");
    tips.handleMouseMove_(root, root, 1, 1);
    EXPECT_TRUE(tips.isPending());
    delete root;
    // Waits well past the delay, so that a timer still armed for the destroyed root would have
    // fired before the checks.
    const auto fired = std::chrono::steady_clock::now() + std::chrono::milliseconds(tips.delayMs() + 300);
    pumpUntil(app, [fired] { return std::chrono::steady_clock::now() >= fired; });
    EXPECT_EQ(tips.text(), KaString(""));
    EXPECT_FALSE(tips.isPending());
    EXPECT_EQ(tips.target(), nullptr);
    EXPECT_EQ(tips.popup(), nullptr);
}

} // namespace
