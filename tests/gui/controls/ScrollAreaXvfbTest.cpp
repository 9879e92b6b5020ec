// The scroll area on the private X server: which bars show, where the content sits as it
// scrolls (bar, wheel, a descendant brought into view) and that nothing of the content
// is painted outside the viewport.
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/widgets/WheelEvent.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbWindowFixture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// Six 50-pixel stripes of distinct colours, one above the other.
const std::vector<KaColor> kStripeColours = {{200, 30, 30},  {30, 160, 30},  {30, 30, 200},
                                             {200, 160, 30}, {30, 160, 160}, {120, 30, 160}};
const KaColor kRootFill{249, 249, 249};

class ScrollAreaXvfbTest : public KaXvfbWindowFixture {
protected:
    void SetUp() override {
        KaXvfbWindowFixture::SetUp();
        root_ = std::make_unique<KaWidget>(nullptr);
        area_ = new KaScrollArea(root_.get());
        area_->setGeometry(20, 20, 200, 100);
        auto* content = new KaWidget(nullptr);
        auto* layout = new KaVerticalLayout();
        layout->setMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        content->setLayout(layout);
        for (const KaColor& colour : kStripeColours) {
            auto* stripe = new KaWidget(content);
            stripe->setStyleSheet("KaWidget { border-width: 0px; background-color: rgb(" + std::to_string(colour.red) +
                                  "," + std::to_string(colour.green) + "," + std::to_string(colour.blue) + "); }");
            stripe->setMinimumSize(0, 50);
            layout->addWidget(stripe);
            stripes_.push_back(stripe);
        }
        area_->setWidget(content);
    }
    void TearDown() override {
        harness_.reset();
        root_.reset();
        KaXvfbWindowFixture::TearDown();
    }

    void show() {
        harness_ = std::make_unique<KaWidgetWindowHarness>(integration, root_.get(), 300, 200);
        ASSERT_TRUE(pumpUntil([&] { return harness_->paints() > 0; }));
    }
    // Waits until the window shows the colour at the point.
    bool shows(int x, int y, const KaColor& colour) {
        return pumpUntil([&] { return pixel(*harness_, x, y) == colour; });
    }
    void wheel(int delta, bool shift = false) {
        WheelEvent event(10, 10, delta);
        event.shift = shift;
        event.setAccepted(false);
        KaCoreApplication::sendEvent(area_, &event);
    }

    std::unique_ptr<KaWidget> root_;
    KaScrollArea* area_ = nullptr;
    std::vector<KaWidget*> stripes_;
    std::unique_ptr<KaWidgetWindowHarness> harness_;
};

// A page's column that counts how often the page's minimum is worked out.
class MeasuredColumn : public KaVerticalLayout {
public:
    mutable int minimumReads = 0;
    KaSize minimumSizeHint() const override {
        ++minimumReads;
        return KaVerticalLayout::minimumSizeHint();
    }
};

TEST_F(ScrollAreaXvfbTest, ATallContentGetsAVerticalBarAndIsClippedToTheViewport) {
    KaScrollBar* vertical = area_->verticalScrollBar();
    EXPECT_TRUE(vertical->getVisible());
    EXPECT_FALSE(area_->horizontalScrollBar()->getVisible());
    EXPECT_EQ(vertical->maximum(), 300 - 100);
    EXPECT_EQ(vertical->pageStep(), 100);
    // The content fills the width left of the bar and keeps its minimum height.
    EXPECT_EQ(area_->widget()->width, 200 - KaScrollArea::kBarExtent);
    EXPECT_EQ(area_->widget()->height, 300);
    EXPECT_EQ(vertical->absoluteX, 20 + 200 - KaScrollArea::kBarExtent);

    show();
    EXPECT_TRUE(shows(30, 30, kStripeColours[0]));
    EXPECT_TRUE(shows(30, 100, kStripeColours[1]));
    // Below and right of the area the rest of the content must not show.
    EXPECT_TRUE(shows(30, 125, kRootFill));
    EXPECT_TRUE(shows(30, 190, kRootFill));
    harness_->window()->requestUpdate();
    EXPECT_TRUE(shows(30, 130, kRootFill)) << "content painted below the viewport";
}

TEST_F(ScrollAreaXvfbTest, WheelBarAndEnsureVisibleMoveTheContent) {
    show();
    KaScrollBar* vertical = area_->verticalScrollBar();
    // A notch moves a tenth of the page, at least the single step of 24.
    wheel(-120);
    EXPECT_EQ(vertical->value(), 24);
    EXPECT_EQ(area_->widget()->absoluteY, 20 - 24);
    EXPECT_TRUE(shows(30, 50, kStripeColours[1]));
    wheel(120);
    EXPECT_EQ(vertical->value(), 0);
    // Shift turns the wheel sideways, where there is nothing to scroll.
    wheel(-120, true);
    EXPECT_EQ(vertical->value(), 0);

    // Past the end the value stops at the maximum: the last stripe shows at the bottom.
    for (int notch = 0; notch < 20; ++notch)
        wheel(-120);
    EXPECT_EQ(vertical->value(), 200);
    EXPECT_TRUE(shows(30, 115, kStripeColours[5]));
    EXPECT_TRUE(shows(30, 25, kStripeColours[4]));

    // The bar's own value moves the content too (a drag or a press on its groove).
    vertical->setValue(50);
    EXPECT_EQ(stripes_[1]->absoluteY, 20);
    EXPECT_TRUE(shows(30, 22, kStripeColours[1]));

    // A stripe below the view comes up with its margin; one in view stays put.
    area_->ensureWidgetVisible(stripes_[4], 8);
    EXPECT_EQ(vertical->value(), 200 + 50 + 8 - 100);
    area_->ensureWidgetVisible(stripes_[3], 0);
    EXPECT_EQ(vertical->value(), 150);
    area_->ensureWidgetVisible(stripes_[0], 0);
    EXPECT_EQ(vertical->value(), 0);
    EXPECT_TRUE(shows(30, 30, kStripeColours[0]));

    // A widget of the content taking the focus comes into view by itself.
    stripes_[5]->setFocusPolicy(FocusPolicyEnum::Strong);
    stripes_[5]->requestFocusOwnership_();
    EXPECT_TRUE(stripes_[5]->getFocus());
    EXPECT_EQ(vertical->value(), 200);
}

TEST_F(ScrollAreaXvfbTest, BarsFollowTheRoomAndTheContentFillsItWhenItFits) {
    // Taller than the content: no bar, the content grows to the viewport.
    area_->resize(200, 400);
    EXPECT_FALSE(area_->verticalScrollBar()->getVisible());
    EXPECT_FALSE(area_->horizontalScrollBar()->getVisible());
    EXPECT_EQ(area_->widget()->width, 200);
    EXPECT_EQ(area_->widget()->height, 400);
    EXPECT_EQ(area_->widget()->absoluteY, 20);

    // Wider content than the area: a horizontal bar, which in turn leaves too little height.
    area_->widget()->setMinimumSize(300, 0);
    area_->resize(200, 310);
    area_->updateContentGeometry();
    EXPECT_TRUE(area_->horizontalScrollBar()->getVisible());
    EXPECT_TRUE(area_->verticalScrollBar()->getVisible());
    EXPECT_EQ(area_->viewport()->width, 200 - KaScrollArea::kBarExtent);
    EXPECT_EQ(area_->viewport()->height, 310 - KaScrollArea::kBarExtent);
    EXPECT_EQ(area_->horizontalScrollBar()->maximum(), 300 - (200 - KaScrollArea::kBarExtent));
    // Sideways by Shift and the wheel.
    wheel(-120, true);
    EXPECT_EQ(area_->horizontalScrollBar()->value(), 24);
    EXPECT_EQ(area_->widget()->absoluteX, 20 - 24);

    // A content that needs more later is followed at the next paint.
    area_->resize(200, 100);
    area_->widget()->setMinimumSize(0, 0);
    area_->updateContentGeometry();
    show();
    stripes_[5]->setMinimumSize(0, 150);
    EXPECT_TRUE(pumpUntil([&] { return area_->verticalScrollBar()->maximum() == 400 - 100; }))
        << area_->verticalScrollBar()->maximum();
    EXPECT_EQ(area_->widget()->height, 400);

    // The area's own minimum leaves room for the bars, whatever the content needs.
    const KaSize least = area_->minimumSizeHint();
    EXPECT_LT(least.width, 300);
    EXPECT_GE(least.width, 2 * KaScrollArea::kBarExtent);
    EXPECT_GE(least.height, 2 * KaScrollArea::kBarExtent);
}

// An area that does not scroll sideways asks its layout for the content's whole width and
// room for the vertical bar: given that, a content wider than the stripes shows whole
// across, read back from the screen, and only the vertical bar shows in a low area. Given
// less (a screen too narrow), it scrolls sideways after all.
TEST_F(ScrollAreaXvfbTest, AnAreaThatDoesNotScrollSidewaysAsksForTheContentsWidth) {
    area_->widget()->setMinimumSize(260, 0);
    EXPECT_LT(area_->minimumSizeHint().width, 260) << "by default the area scrolls sideways";
    area_->setScrollsSideways(false);
    EXPECT_FALSE(area_->scrollsSideways());
    EXPECT_EQ(area_->minimumSizeHint().width, 260 + KaScrollArea::kBarExtent);
    EXPECT_LT(area_->minimumSizeHint().height, 300) << "it still scrolls down";

    const struct {
        int width;
        bool sideways;
    } rooms[] = {{260 + KaScrollArea::kBarExtent, false}, {400, false}, {200, true}};
    for (const auto& room : rooms) {
        SCOPED_TRACE(room.width);
        area_->setGeometry(20, 20, room.width, 100);
        EXPECT_TRUE(area_->verticalScrollBar()->getVisible());
        EXPECT_EQ(area_->horizontalScrollBar()->getVisible(), room.sideways);
        EXPECT_EQ(area_->widget()->width, std::max(260, room.width - KaScrollArea::kBarExtent));
    }
    area_->setGeometry(20, 20, 260 + KaScrollArea::kBarExtent, 100);
    show();
    // The stripe's right end shows, just left of the vertical bar.
    EXPECT_TRUE(shows(20 + 259, 30, kStripeColours[0]));
    EXPECT_TRUE(shows(20 + 260 + KaScrollArea::kBarExtent + 5, 30, kRootFill));
}

// The area's hint is the room in which its content shows whole without a bar: the
// content's minimum, whatever the area's own size and the content's present size (a
// window that opens at its hints opens large enough for its page, and no larger).
TEST_F(ScrollAreaXvfbTest, TheHintIsTheContentsMinimum) {
    KaWidget* content = area_->widget();
    content->setMinimumSize(250, 0);
    for (const KaSize size : {KaSize{120, 80}, KaSize{900, 700}}) {
        area_->resize(size.width, size.height);
        EXPECT_EQ(area_->sizeHint(), (KaSize{250, 300})) << size.width << "x" << size.height;
    }
    content->setMinimumSize(640, 0);
    EXPECT_EQ(area_->sizeHint(), (KaSize{640, 300}));
    // Never below the area's own minimum.
    content->setMinimumSize(0, 0);
    for (KaWidget* stripe : stripes_)
        stripe->setMinimumSize(0, 0);
    EXPECT_EQ(area_->sizeHint(), area_->minimumSizeHint());
}

TEST_F(ScrollAreaXvfbTest, ThePageIsMeasuredAgainWhenItsHintsMayChangeNotAtEachCaretBlink) {
    auto* page = new KaWidget(nullptr);
    auto* column = new MeasuredColumn();
    column->setMargins(0, 0, 0, 0);
    page->setLayout(column);
    auto* field = new KaLineEdit(page);
    column->addWidget(field);
    auto* label = new KaLabel("short", page);
    column->addWidget(label);
    area_->setWidget(page);
    show();
    int paints = harness_->paints();
    field->requestFocusOwnership_();
    ASSERT_TRUE(pumpUntil([&] { return harness_->paints() > paints; }));

    // A blink repaints the field and leaves the page's hints alone.
    const int reads = column->minimumReads;
    for (int blink = 0; blink < 4; ++blink) {
        const bool shown = field->caretVisible();
        paints = harness_->paints();
        field->caretTick();
        EXPECT_NE(field->caretVisible(), shown);
        ASSERT_TRUE(pumpUntil([&] { return harness_->paints() > paints; }));
    }
    EXPECT_EQ(column->minimumReads, reads) << "a caret blink had the page measured again";

    // A longer text widens the page past the area, a shorter one brings it back: the bar
    // comes and goes at the next paint.
    struct Step {
        const char* text;
        bool bar;
    };
    for (const Step& step : {Step{"A caption far wider than the area that shows it", true}, Step{"short", false}}) {
        SCOPED_TRACE(step.text);
        label->setText(step.text);
        ASSERT_TRUE(pumpUntil([&] { return area_->horizontalScrollBar()->getVisible() == step.bar; }));
        const int need = label->minimumSizeHint().width;
        EXPECT_EQ(step.bar, need > 200);
        EXPECT_EQ(area_->widget()->width, std::max(need, 200));
        EXPECT_EQ(area_->horizontalScrollBar()->maximum(), std::max(need, 200) - 200);
        EXPECT_GT(column->minimumReads, reads);
    }
}

} // namespace
