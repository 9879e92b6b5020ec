/*
 * Paints controls into a window of a real X server and compares single pixels with the expected
 * colours. Each test builds a widget tree, wraps it in a window harness, runs the event loop until
 * a paint has been counted, syncs with the server and then reads the pixels.
 */
#include "WidgetTestSupport.h"

#include "gui/platform/KaGuiApplication.h"
#include "gui/widgets/KaStyle.h"
#include "gui/widgets/KaToolTipPopup.h"
#include "gui/widgets/PaintEvent.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbServer.h"
#include "support/KaXvfbWindowFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

using namespace kalyx::test;

namespace {

// Paints itself as a push button in a fixed state.
class StateButton : public KaWidget {
public:
    StateButton(KaWidget* parent, unsigned state) : KaWidget(parent), state_(state) {
        setStyleSheet("border-width: 1px;");
    }
    void paintEvent(PaintEvent* event) override {
        // The state comes from the constructor and not from input, so the result does not depend
        // on where the pointer is.
        KaStyle palette;
        palette.drawControl(WidgetStyle::PushButtonStyle, {0, 0, geometry().width, geometry().height}, event->painter,
                            this, static_cast<WidgetState>(state_));
    }

private:
    unsigned state_;
};

class ControlXvfbTest : public KaXvfbWindowFixture {
protected:
    void SetUp() override {
        (void)kWidgetPerfTraceOn;
        KaXvfbWindowFixture::SetUp();
    }
};

TEST_F(ControlXvfbTest, PushButtonStatesPaintTheirBackgroundAndBorder) {
    struct Case {
        unsigned state;
        KaColor background;
        KaColor border;
    };
    const Case cases[] = {
        {0, {243, 243, 243}, {173, 173, 173}},
        {StateHover, {229, 241, 251}, {0, 120, 215}},
        {StatePressed, {204, 228, 247}, {0, 84, 153}},
        {StateDisabled, {244, 244, 244}, {205, 205, 205}},
    };
    KaWidget root(nullptr);
    for (int i = 0; i < 4; ++i)
        (new StateButton(&root, cases[i].state))->setGeometry(10 + 50 * i, 10, 40, 20);
    KaWidgetWindowHarness harness(integration, &root, 220, 40);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    // XSync returns once the server has handled the requests sent so far, so the pixels are read
    // after the drawing and not during it.
    XSync(integration->display(), False);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The first sample lies inside the frame near its lower left, the second in the middle of
        // the top edge, away from the corners.
        EXPECT_EQ(pixel(harness, 10 + 50 * i + 3, 10 + 17), cases[i].background);
        EXPECT_EQ(pixel(harness, 10 + 50 * i + 20, 10), cases[i].border);
    }
}

TEST_F(ControlXvfbTest, ToolTipBoxFillAndBorderWithRealFontWidths) {
    KaWidget root(nullptr);
    auto* box = new KaToolTip::Popup(&root);
    KaWidgetWindowHarness harness(integration, &root, 300, 100);
    box->text = "Save the document";
    // Has to follow the change of text, because the hints checked below are computed from it.
    box->updateMetrics_();
    const int measured =
        KaWidgetPlatformAdapter::textWidthUntil(box->nativeHandle, box->text, KaFont{}, box->text.size(), -1);
    ASSERT_GT(measured, 0); // the window's display gives a real font
    EXPECT_EQ(box->hintWidth, std::max(measured + 20, 40));
    EXPECT_EQ(box->hintHeight, 30);
    box->setGeometry(20, 20, 120, 40);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    // The paint awaited above may date from before the box had its geometry, so the count is noted
    // and one more paint is requested and awaited.
    const int before = harness.paints();
    root.update();
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
    XSync(integration->display(), False);
    EXPECT_EQ(pixel(harness, 20 + 60, 20), (KaColor{30, 41, 59}));
    EXPECT_EQ(pixel(harness, 20 + 5, 20 + 36), (KaColor{15, 23, 42}));
}

} // namespace
