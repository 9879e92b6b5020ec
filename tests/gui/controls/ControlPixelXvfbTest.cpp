/*
 * Paints controls in a window on an X server and compares chosen pixels with exact colours, so
 * that fills, borders and style sheets are checked as they reach the display. The single-control
 * tests build a root with one child and hand both to expectPixels, which opens the window, waits
 * for a repaint and reads the samples. The last test drives the window itself: it lays three
 * captions out in a row and compares their widths with the text measured through the platform
 * adapter.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaFrame.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaStatusLight.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbServer.h"
#include "support/KaXvfbWindowFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace kalyx::test;

namespace {

// One point and the colour it must have, compared without tolerance. The control sits at the
// window's origin, so x and y count from the control's own top left corner.
struct Sample {
    int x;
    int y;
    KaColor colour;
};

class ControlPixelXvfbTest : public KaXvfbWindowFixture {
protected:
    // Shows the control alone at the window's origin and checks the samples.
    void expectPixels(KaWidget& root, KaWidget* control, int w, int h, const std::vector<Sample>& samples) {
        // The geometry is set before the window opens, so that the first paint already has the
        // final size.
        control->setGeometry(0, 0, w, h);
        // The harness is local to this helper while root belongs to the caller, so the window is
        // gone before the widgets are. A failed ASSERT below leaves only this helper, not the test
        // that called it.
        KaWidgetWindowHarness harness(integration, &root, w, h);
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
        // The count is taken before update(), so the second wait can only end with a further
        // paint; comparing with 0 again would succeed at once.
        const int before = harness.paints();
        root.update();
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
        // XSync returns only after the server has handled the requests sent so far; without it a
        // pixel could be read before the drawing has arrived.
        XSync(integration->display(), False);
        for (const Sample& s : samples)
            EXPECT_EQ(pixel(harness, s.x, s.y), s.colour) << control->className() << " at " << s.x << "," << s.y;
    }
};

TEST_F(ControlPixelXvfbTest, StatusLightGreenLayers) {
    KaWidget root(nullptr);
    auto* light = new KaStatusLight(&root);
    light->setState(1);
    // The three samples hit different layers of the 18 by 18 light: the body next to the centre, a
    // lighter spot up and to the left of it, and a darker tone further out on the left.
    expectPixels(root, light, 18, 18, {{9, 10, {74, 165, 132}}, {7, 6, {149, 214, 191}}, {4, 9, {45, 95, 78}}});
}

TEST_F(ControlPixelXvfbTest, CheckedCheckBoxInterior) {
    KaWidget root(nullptr);
    auto* box = new KaCheckBox(&root);
    box->setCheckState(KaCheckBox::Checked);
    expectPixels(root, box, 200, 28, {{6, 10, {0, 120, 215}}});
}

TEST_F(ControlPixelXvfbTest, FramePanel) {
    KaWidget root(nullptr);
    auto* frame = new KaFrame(&root);
    frame->setFrameShape(KaFrame::Panel);
    // (60, 30) is the middle of the 120 by 60 panel and gives the fill; (60, 0) is on the top row,
    // far from the rounded corners, and gives the border.
    expectPixels(root, frame, 120, 60, {{60, 30, {255, 255, 255}}, {60, 0, {220, 224, 232}}});
}

TEST_F(ControlPixelXvfbTest, DefaultPushButton) {
    KaWidget root(nullptr);
    auto* button = new KaPushButton("PushButton", &root);
    expectPixels(root, button, 150, 50, {{4, 25, {243, 243, 243}}, {75, 0, {173, 173, 173}}});
}

TEST_F(ControlPixelXvfbTest, DefaultVerticalScrollBar) {
    KaWidget root(nullptr);
    auto* bar = new KaScrollBar(1, &root);
    // Both samples are on the centre column, 14 / 2 = 7, one near the top and one near the lower
    // end, where the bar has different colours.
    expectPixels(root, bar, 14, 180, {{7, 150, {0, 0, 0}}, {7, 12, {200, 200, 200}}});
}

// Sheets written exactly as the console writes them: the base rule of each must
// paint, not only its state rules.
constexpr const char* kConsoleSecondaryButtonSheet =
    "KaPushButton { background-color: rgb(22, 40, 49); border-color: rgb(56, 84, 94); border-width: 1px; "
    "border-radius: 9px; color: rgb(216, 225, 228); font-size: 12px; font-weight: 600; padding: 6px 12px; }\n"
    "KaPushButton:hover { background-color: rgb(30, 52, 62); }\n"
    "KaPushButton:pressed { background-color: rgb(18, 34, 42); }\n"
    "KaPushButton:disabled { background-color: rgb(16, 26, 33); color: rgb(103, 116, 121); "
    "border-color: rgb(34, 50, 57); }";
// Checked fill and checked border share one colour, so the sample need not tell them apart. It
// differs from the unstyled checked colour tested above, so a sheet that is ignored fails the
// test.
constexpr const char* kConsoleCheckBoxSheet =
    "KaCheckBox { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(216, 225, 228); font-size: 12px; "
    "font-weight: 600; background-color-checked: rgb(220, 154, 84); border-color-checked: rgb(220, 154, 84); "
    "background-color-unchecked: rgb(19, 34, 43); border-color-unchecked: rgb(61, 87, 95); "
    "indicator-color-checked: rgb(11, 18, 22); }";

TEST_F(ControlPixelXvfbTest, ConsoleStyledPushButtonPaintsItsBaseRule) {
    // The same sheet must paint alike as the widget's own sheet and as its default sheet. Root and
    // button are new in each pass, so nothing set in the first can help the second.
    for (const bool viaDefault : {false, true}) {
        KaWidget root(nullptr);
        auto* button = new KaPushButton("Clear Log", &root);
        if (viaDefault)
            button->setDefaultStyleSheet(kConsoleSecondaryButtonSheet);
        else
            button->setStyleSheet(kConsoleSecondaryButtonSheet);
        // With padding 6px 12px and a 1px border, x = 12 is still left of the text area and y = 4
        // above it, so both samples show plain background. The hover, pressed and disabled
        // backgrounds are other colours and would fail here.
        expectPixels(root, button, 150, 40, {{12, 20, {22, 40, 49}}, {75, 4, {22, 40, 49}}, {75, 0, {56, 84, 94}}});
    }
}

TEST_F(ControlPixelXvfbTest, ConsoleStyledCheckBoxFillsItsCheckedColour) {
    KaWidget root(nullptr);
    auto* box = new KaCheckBox(&root);
    box->setStyleSheet(kConsoleCheckBoxSheet);
    box->setCheckState(KaCheckBox::Checked);
    expectPixels(root, box, 200, 28, {{6, 10, {220, 154, 84}}});
}

// A bold caption in a row of labels gets the width of its text in the font that draws it:
// an average-width guess cut "NERIT VPN" to "NERIT VPI". A push button's text likewise.
TEST_F(ControlPixelXvfbTest, RowGivesEachCaptionTheWidthOfItsDrawnText) {
    KaWidget root(nullptr);
    root.setStyleSheet("KaWidget { background-color: rgb(12, 24, 32); border-width: 0px; }");
    auto* layout = new KaHorizontalLayout();
    layout->setMargins(18, 0, 18, 0);
    layout->setSpacing(6);
    root.setLayout(layout);
    auto* bold = new KaLabel("NERIT VPN", &root);
    bold->setStyleSheet("KaLabel { color: rgb(220, 154, 84); font-size: 12px; font-weight: 600; }");
    auto* wide = new KaLabel("WWWWMMMM", &root);
    wide->setStyleSheet("KaLabel { color: rgb(224, 231, 233); font-size: 16px; }");
    auto* button = new KaPushButton("MMMM Delete", &root);
    button->setStyleSheet("KaPushButton { font-size: 14px; font-weight: 700; padding: 4px 10px; }");
    layout->addWidget(bold);
    layout->addWidget(wide);
    layout->addWidget(button);
    // The stretch is there to take the spare width of the row; if the captions were widened
    // instead, a width that is too small for the text could go unnoticed.
    layout->addStretch();

    KaWidgetWindowHarness harness(integration, &root, 440, 42);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    for (KaWidget* caption : std::initializer_list<KaWidget*>{bold, wide, button}) {
        const KaString text = caption->property("Text").get<KaString>();
        const KaStylePadding padding = caption->resolveStyledPadding(0);
        const int drawn = KaWidgetPlatformAdapter::textWidthUntil(caption->nativeHandle, text,
                                                                  caption->resolveStyledFont(0), text.size(), 0);
        // A measured width of 0 would make the next check pass for nearly any caption, so the test
        // stops here instead.
        ASSERT_GT(drawn, 0) << "no font on the display";
        // The caption must hold its text and the padding on both sides: the button's 4px 10px
        // padding asks for drawn + 20.
        EXPECT_GE(caption->width, drawn + padding.left + padding.right) << text.toStdString();
    }
    // Nothing overlaps: each caption starts after the one before it.
    EXPECT_GE(wide->absoluteX, bold->absoluteX + bold->width);
    // Only overlap is ruled out; the layout's spacing of 6 is not checked, and captions that just
    // touch would pass.
    EXPECT_GE(button->absoluteX, wide->absoluteX + wide->width);
}

} // namespace
