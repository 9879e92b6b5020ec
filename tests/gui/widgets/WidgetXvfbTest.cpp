/*
 * Reads pixels back from real windows on an Xvfb display to check how widgets paint fills, borders
 * and corners, and checks that focus is kept per window. The paint tests style the child widgets
 * first, then put the root into a harness, pump until it has painted, and sync with the server
 * before they sample pixels. Positions are in window coordinates, and 249 grey is the root's own
 * fill.
 */
#include "WidgetTestSupport.h"

#include "gui/platform/KaGuiApplication.h"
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

class WidgetXvfbTest : public KaXvfbWindowFixture {
protected:
    void SetUp() override {
        (void)kWidgetPerfTraceOn;
        KaXvfbWindowFixture::SetUp();
    }
};

TEST_F(WidgetXvfbTest, UpdatePaintsTheFillAndTheChildBorders) {
    KaWidget root(nullptr);
    auto* square = new KaWidget(&root);
    square->setGeometry(10, 10, 20, 12);
    square->setStyleSheet("border-width: 1px; border-color: #ff0000; background-color: #0000ff;");
    auto* rounded = new KaWidget(&root);
    rounded->setGeometry(40, 10, 20, 20);
    rounded->setStyleSheet("border-width: 1px; border-color: #ff0000; border-radius: 6px;");
    // Declared after root, so it is destroyed first, while the widget tree it shows still exists.
    KaWidgetWindowHarness harness(integration, &root, 80, 40);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    const int before = harness.paints();
    // The first paint comes from showing the window; this one must come from update(), hence the
    // count taken before it.
    root.update();
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
    // Waits until the server has handled the drawing requests, so the pixels read next are the
    // finished ones.
    XSync(integration->display(), False);
    EXPECT_EQ(pixel(harness, 2, 2), (KaColor{249, 249, 249}));
    EXPECT_EQ(pixel(harness, 10, 10), (KaColor{255, 0, 0})); // square corner on the border
    EXPECT_EQ(pixel(harness, 15, 15), (KaColor{0, 0, 255}));
    // Bottom border row: y 10 plus height 12 ends at 21.
    EXPECT_EQ(pixel(harness, 10, 21), (KaColor{255, 0, 0}));
    EXPECT_EQ(pixel(harness, 40, 10), (KaColor{249, 249, 249})); // the rounded corner leaves the parent's fill
    EXPECT_EQ(pixel(harness, 50, 10), (KaColor{255, 0, 0}));
    // No background colour is set here, yet the inside is white and not the root's grey.
    EXPECT_EQ(pixel(harness, 50, 20), (KaColor{255, 255, 255}));
}

TEST_F(WidgetXvfbTest, AChildsSquareCornerStaysSquareBesideItsRoundOnes) {
    KaWidget root(nullptr);
    auto* child = new KaWidget(&root);
    child->setGeometry(10, 10, 40, 30);
    // The single-corner radius comes after the general one and overrides it for the top left.
    child->setStyleSheet("border-width: 1px; border-color: #ff0000; background-color: #0000ff; border-radius: 10px; "
                         "border-top-left-radius: 0px;");
    KaWidgetWindowHarness harness(integration, &root, 70, 50);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    XSync(integration->display(), False);
    grabWindow(harness, 70, 50, "widget_square_corner");
    EXPECT_EQ(pixel(harness, 10, 10), (KaColor{255, 0, 0})); // top left: square, the border reaches the corner
    EXPECT_EQ(pixel(harness, 11, 11), (KaColor{0, 0, 255}));
    // The last column is 10 + 40 - 1 = 49, the last row 10 + 30 - 1 = 39.
    EXPECT_EQ(pixel(harness, 49, 10), (KaColor{249, 249, 249})); // top right: round, the parent shows
    EXPECT_EQ(pixel(harness, 10, 39), (KaColor{249, 249, 249})); // bottom left: round
    EXPECT_EQ(pixel(harness, 30, 25), (KaColor{0, 0, 255}));
}

TEST_F(WidgetXvfbTest, TwoRealWindowsAreTwoFocusScopes) {
    KaWidget first(nullptr);
    KaWidget second(nullptr);
    auto* a = new KaWidget(&first);
    auto* b = new KaWidget(&second);
    KaWidgetWindowHarness one(integration, &first, 30, 30);
    KaWidgetWindowHarness two(integration, &second, 30, 30);
    // A child's scope is named by the native window its root lives in.
    EXPECT_EQ(a->focusScopeKey_().window, one.window()->nativeHandle());
    a->requestFocusOwnership_();
    b->requestFocusOwnership_();
    // Both hold at once: the second request did not take the focus from the first window.
    EXPECT_TRUE(a->getFocus());
    EXPECT_TRUE(b->getFocus());
    EXPECT_EQ(first.findFocusedWidgetInHierarchy_(), a);
    EXPECT_EQ(second.findFocusedWidgetInHierarchy_(), b);
}

} // namespace
