/*
 * Sends mouse events into a widget tree at its root and compares the strings that the probe
 * widgets write to one shared log. The root keeps the routing state: grab widget, pressed buttons
 * and hover chain. An accepted press makes its widget the grab widget, which receives later moves,
 * presses and releases wherever the pointer is, until the last button is released or the widget is
 * disabled, hidden or deleted. Log entries carry coordinates local to the receiving widget, so
 * they also check the mapping down the tree.
 */
#include "WidgetTestSupport.h"

#include "gui/widgets/MouseEvent.h"

using namespace kalyx::test;

namespace {

// One log serves all probes, so entries from several widgets stand in order of delivery. A probe
// without a log, such as the root in several tests, writes no entry, so a list without root lines
// does not prove that the root got nothing.
class WidgetMouseTest : public WidgetFixture {
protected:
    std::vector<std::string> log;
    // The parent owns the new widget, so a test deletes it only when deletion is what it checks.
    // The rectangle is in the parent's coordinates.
    ProbeWidget* make(KaWidget* parent, const char* name, KaRect rect) {
        auto* w = new ProbeWidget(parent);
        w->name = name;
        w->log = &log;
        w->setGeometry(rect);
        return w;
    }
    static MouseEvent mouse(EventType type, int x, int y, int button = 0) { return MouseEvent(type, x, y, button); }
};

TEST_F(WidgetMouseTest, GrabKeepsDeliveringAcrossADragOutside) {
    ProbeWidget root(nullptr);
    root.name = "root";
    root.log = &log;
    root.resize(100, 100);
    auto* button = make(&root, "button", {10, 10, 20, 20});
    button->acceptPress = true;
    // The button starts at 10,10, so 15,15 in the root reaches it as 5,5. Accepting the press is
    // what makes it the grab widget.
    root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 15, 15, 1));
    EXPECT_EQ(root.mouseGrabWidget(), button);
    EXPECT_EQ(root.pressedButtons(), 1u);
    // 300,300 lies outside both the button and the 100 by 100 root. The grab alone brings the
    // events to the button, unclipped, as 300 - 10 = 290.
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 300, 300));
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseRelease, 300, 300, 1));
    // Unaccepted moves and releases still bubble from the grab widget to the root.
    EXPECT_EQ(log, (std::vector<std::string>{"button:press1@5,5", "button:move@290,290", "root:move@300,300",
                                             "button:release1@290,290", "root:release1@300,300"}));
    EXPECT_EQ(root.mouseGrabWidget(), nullptr);
    EXPECT_EQ(root.pressedButtons(), 0u);
    EXPECT_TRUE(root.hoverChain().empty());
}

TEST_F(WidgetMouseTest, SecondButtonGoesToTheGrabWidget) {
    ProbeWidget root(nullptr);
    root.resize(100, 100);
    auto* a = make(&root, "a", {0, 0, 50, 50});
    auto* b = make(&root, "b", {50, 50, 50, 50});
    a->acceptPress = true;
    b->acceptPress = true;
    root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 10, 10, 1));
    // 60,60 is over b, which would accept the press, yet a gets it at a point beyond its own 50 by
    // 50 area.
    root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 60, 60, 2));
    EXPECT_EQ(log, (std::vector<std::string>{"a:press1@10,10", "a:press2@60,60"}));
    // The pressed buttons form a bit mask: button 1 adds 1 and button 2 adds 2. Releasing button 1
    // leaves 2, so the grab lasts until the second release empties the mask.
    EXPECT_EQ(root.pressedButtons(), 3u);
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseRelease, 60, 60, 1));
    EXPECT_EQ(root.mouseGrabWidget(), a);
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseRelease, 60, 60, 2));
    EXPECT_EQ(root.mouseGrabWidget(), nullptr);
}

TEST_F(WidgetMouseTest, UnacceptedPressBubblesAndFocusGoesToTheFirstTargetOnly) {
    ProbeWidget root(nullptr);
    root.resize(100, 100);
    auto* panel = make(&root, "panel", {10, 10, 80, 80});
    panel->acceptPress = true;
    // Nested offsets add up: the label begins at 10 + 10 = 20 in the root, so the press at 25,25
    // is 5,5 in the label and 15,15 in the panel.
    auto* label = make(panel, "label", {10, 10, 20, 20});
    label->setFocusPolicy(FocusPolicyEnum::NoFocus);
    auto* field = make(&root, "field", {0, 0, 5, 5});
    field->requestFocusOwnership_();
    root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 25, 25, 1));
    EXPECT_EQ(log, (std::vector<std::string>{"label:press1@5,5", "panel:press1@15,15"}));
    EXPECT_TRUE(field->getFocus()); // the label refuses focus, the panel is not asked
    EXPECT_FALSE(panel->getFocus());
    EXPECT_EQ(root.mouseGrabWidget(), panel);
}

// A widget disabled itself or below a disabled one takes no press, double click, move or
// release: each goes to the nearest enabled widget above it, the focus stays where it was,
// and hover still follows the pointer (a disabled widget shows its tool tip).
TEST_F(WidgetMouseTest, WhatLandsOnADisabledWidgetGoesToTheNearestEnabledOneAboveWithoutFocus) {
    for (const bool throughParent : {false, true}) {
        SCOPED_TRACE(throughParent ? "disabled through its parent" : "disabled itself");
        log.clear();
        ProbeWidget root(nullptr);
        root.resize(100, 100);
        auto* panel = make(&root, "panel", {10, 10, 80, 80});
        panel->acceptPress = true;
        auto* box = make(panel, "box", {0, 0, 60, 60});
        auto* child = make(box, "child", {0, 0, 50, 50});
        // The child would accept a press, release or move if asked, so a delivery to it by mistake
        // would change the log.
        child->acceptPress = child->acceptRelease = child->acceptMove = true;
        auto* field = make(&root, "field", {90, 90, 5, 5});
        field->requestFocusOwnership_();
        (throughParent ? box : child)->setEnable(false);
        // Disabling a widget writes log entries of its own, which would otherwise precede the
        // mouse entries.
        log.clear();
        root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 15, 15));
        root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 15, 15, 1));
        root.dispatchMouseEventFromRoot_(mouse(EventType::MouseRelease, 15, 15, 1));
        root.dispatchMouseEventFromRoot_(mouse(EventType::MouseDoubleClick, 15, 15, 1));
        // The box, enabled when only the child is not, passes the press and the double click on.
        const std::vector<std::string> expected =
            throughParent ? std::vector<std::string>{"panel:move@5,5", "panel:press1@5,5", "panel:release1@5,5",
                                                     "panel:double@5,5"}
                          : std::vector<std::string>{"box:move@5,5",       "box:press1@5,5", "panel:press1@5,5",
                                                     "panel:release1@5,5", "box:double@5,5", "panel:double@5,5"};
        // When only the child is disabled, the box logs the move and the panel does not: without a
        // grab an unaccepted move does not bubble. The release skips the box because the panel,
        // having accepted the press, holds the grab.
        EXPECT_EQ(log, expected);
        EXPECT_TRUE(field->getFocus());
        EXPECT_FALSE(child->getFocus());
        EXPECT_TRUE(child->getHover());
        EXPECT_EQ(root.mouseGrabWidget(), nullptr);
        // Asked directly, the widget refuses the focus too.
        child->requestFocusOwnership_();
        EXPECT_FALSE(child->getFocus());
        EXPECT_TRUE(field->getFocus());
    }
}

// Disabling the widget that holds the press (or a widget above it) ends the grab at once and
// tells it and every enabled widget below it, each once: the held button's moves and its
// release go where the pointer is, never to the widget that took the press. Enabled again,
// it takes a new press as before.
TEST_F(WidgetMouseTest, DisablingTheGrabWidgetOrItsParentEndsTheGrab) {
    for (const bool throughParent : {false, true}) {
        SCOPED_TRACE(throughParent ? "disabled through its parent" : "disabled itself");
        log.clear();
        ProbeWidget root(nullptr);
        root.name = "root";
        root.log = &log;
        root.resize(100, 100);
        auto* box = make(&root, "box", {0, 0, 60, 60});
        auto* button = make(box, "button", {0, 0, 50, 50});
        button->acceptPress = button->acceptMove = button->acceptRelease = true;
        // The press at 40,40 misses both inner, which covers 0 to 10, and off, which covers 20 to
        // 30, so it lands on the button itself. Inner must be told of the change below; off,
        // already disabled, must stay silent.
        make(button, "inner", {0, 0, 10, 10});
        auto* off = make(button, "off", {20, 20, 10, 10});
        off->setEnable(false);
        root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 40, 40, 1));
        ASSERT_EQ(root.mouseGrabWidget(), button);
        log.clear();
        (throughParent ? box : button)->setEnable(false);
        EXPECT_EQ(root.mouseGrabWidget(), nullptr);
        // No release has been sent yet. The mask is emptied together with the grab, so the release
        // at 80,80 is routed by position.
        EXPECT_EQ(root.pressedButtons(), 0u);
        std::vector<std::string> told{"button:disabled", "inner:disabled"};
        if (throughParent)
            told.insert(told.begin(), "box:disabled");
        EXPECT_EQ(log, told);
        log.clear();
        root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 45, 45));
        root.dispatchMouseEventFromRoot_(mouse(EventType::MouseRelease, 80, 80, 1));
        // The move goes to the nearest enabled widget under the pointer, which takes it.
        EXPECT_EQ(log, (std::vector<std::string>{throughParent ? "root:move@45,45" : "box:move@45,45",
                                                 "root:release1@80,80"}));
        (throughParent ? box : button)->setEnable(true);
        log.clear();
        root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 40, 40, 1));
        EXPECT_EQ(log, (std::vector<std::string>{"button:press1@40,40"}));
        EXPECT_EQ(root.mouseGrabWidget(), button);
    }
}

TEST_F(WidgetMouseTest, OverlappingSiblingsTheLaterOneWins) {
    ProbeWidget root(nullptr);
    root.resize(100, 100);
    make(&root, "under", {0, 0, 50, 50});
    auto* over = make(&root, "over", {20, 20, 50, 50});
    over->acceptPress = true;
    // 30,30 lies in both siblings; 30 - 20 = 10 is the local point in the later one.
    root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 30, 30, 1));
    EXPECT_EQ(log, (std::vector<std::string>{"over:press1@10,10"}));
}

TEST_F(WidgetMouseTest, HidingTheGrabWidgetEndsTheGrab) {
    ProbeWidget root(nullptr);
    root.resize(100, 100);
    auto* a = make(&root, "a", {0, 0, 50, 50});
    auto* sibling = make(&root, "sibling", {60, 60, 10, 10});
    a->acceptPress = true;
    root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 10, 10, 1));
    sibling->hide();
    EXPECT_EQ(root.mouseGrabWidget(), a);
    a->hide();
    EXPECT_EQ(root.mouseGrabWidget(), nullptr);
    EXPECT_EQ(root.pressedButtons(), 0u);
}

TEST_F(WidgetMouseTest, HoverLeavesDeepestFirstAndEntersOutermostFirst) {
    ProbeWidget root(nullptr);
    root.resize(100, 100);
    auto* left = make(&root, "left", {0, 0, 50, 100});
    auto* leftButton = make(left, "leftButton", {0, 0, 20, 20});
    auto* right = make(&root, "right", {50, 0, 50, 100});
    auto* rightButton = make(right, "rightButton", {0, 0, 20, 20});
    std::vector<std::string> hover;
    for (ProbeWidget* w : {&root, left, leftButton, right, rightButton}) {
        // The lambda takes w by value because the loop variable changes, and it reads the name
        // when the signal arrives. That is why the root can still be named after the loop.
        KaObject::connect(w, &KaWidget::HoverChanged,
                          [&hover, w](bool v) { hover.push_back(w->name + (v ? "+" : "-")); });
    }
    root.name = "root";
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 5, 5));
    EXPECT_EQ(hover, (std::vector<std::string>{"root+", "left+", "leftButton+"}));
    hover.clear();
    // 30,30 is inside left but past its 20 by 20 button, so one widget leaves and the ancestors
    // common to both positions send no signal.
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 30, 30)); // panel background
    EXPECT_EQ(hover, (std::vector<std::string>{"leftButton-"}));
    hover.clear();
    // 55 - 50 = 5 puts the pointer on rightButton. The old branch is left before the new one is
    // entered, and the root stays hovered throughout.
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 55, 5));
    EXPECT_EQ(hover, (std::vector<std::string>{"left-", "right+", "rightButton+"}));
    EXPECT_EQ(root.hoverChain(), (KaList<KaWidget*>{&root, right, rightButton}));
    hover.clear();
    root.clearHoverRecursive_();
    EXPECT_EQ(hover, (std::vector<std::string>{"rightButton-", "right-", "root-"}));
}

TEST_F(WidgetMouseTest, ReleaseHandlerDeletingTheRootEndsTheRouting) {
    // On the heap because the handler deletes it; a root on the stack would be destroyed a second
    // time at the end of the test.
    auto* root = new ProbeWidget(nullptr);
    root->resize(100, 100);
    auto* child = new ProbeWidget(root);
    child->acceptPress = true;
    root->dispatchMouseEventFromRoot_(MouseEvent(EventType::MousePress, 5, 5, 1));
    child->onEvent = [&](ProbeWidget*, KaEvent* e) {
        if (e->type() == 13)
            delete root;
    };
    root->dispatchMouseEventFromRoot_(MouseEvent(EventType::MouseRelease, 5, 5, 1));
    // The pointer is stale by now and serves only as an address to look up; it must not be
    // dereferenced.
    EXPECT_FALSE(KaObject::isLive(root));
}

TEST_F(WidgetMouseTest, DeadGrabWidgetIsForgottenAndNotConfusedWithANewOne) {
    ProbeWidget root(nullptr);
    root.resize(100, 100);
    auto* a = make(&root, "a", {0, 0, 50, 50});
    a->acceptPress = true;
    root.dispatchMouseEventFromRoot_(mouse(EventType::MousePress, 5, 5, 1));
    delete a;
    make(&root, "b", {0, 0, 50, 50}); // may reuse the address
    // If b sits at the old address, comparing pointers alone would report b as the holder,
    // although it never accepted a press.
    EXPECT_EQ(root.mouseGrabWidget(), nullptr);
    root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 6, 6));
    EXPECT_EQ(log.back(), "b:move@6,6");
}

TEST_F(WidgetMouseTest, MoveThroughADeepTreeInsidePostedWork) {
    ProbeWidget root(nullptr);
    root.resize(1000, 1000);
    KaWidget* parent = &root;
    ProbeWidget* deepest = nullptr;
    for (int i = 0; i < 64; ++i) {
        // From the second level on, each widget sits at 1,1 and is one pixel smaller than its
        // parent, so it reaches exactly to the parent's far edge: 1 + 899 = 900.
        deepest = make(parent, "level", {1, 1, 900 - i, 900 - i});
        parent = deepest;
    }
    deepest->name = "deepest";
    bool ran = false;
    app.postEventOnLane(
        [&] {
            root.dispatchMouseEventFromRoot_(mouse(EventType::MouseMove, 70, 70));
            ran = true;
        },
        KaFiberLane(2));
    // The bound turns work that never runs into a failed assertion instead of an endless loop.
    for (int i = 0; i < 1000 && !ran; ++i)
        app.processEvent();
    ASSERT_TRUE(ran);
    // 64 levels take 1 each from 70, which leaves 6. The hover chain holds those 64 widgets and
    // the root, hence 65.
    EXPECT_EQ(log.back(), "deepest:move@6,6");
    EXPECT_TRUE(deepest->getHover());
    EXPECT_EQ(root.hoverChain().size(), 65u);
}

TEST_F(WidgetMouseTest, MapMouseEventToChildCopiesFields) {
    KaWidget root(nullptr);
    auto* child = new KaWidget(&root);
    child->move(10, 20);
    MouseEvent e(EventType::MousePress, 15, 25, 3);
    e.setAccepted(true);
    e.setInDelivery(true);
    e.globalX = 99;
    // Subtracts the child's position, 15 - 10 and 25 - 20, and keeps the button, the global
    // position and the accepted flag. The delivery flag is not carried over. With a null child, as
    // below, the position stays as it was.
    const MouseEvent mapped = KaWidget::mapMouseEventToChild_(e, &root, child);
    EXPECT_EQ(mapped.x, 5);
    EXPECT_EQ(mapped.y, 5);
    EXPECT_EQ(mapped.button, 3);
    EXPECT_EQ(mapped.globalX, 99);
    EXPECT_TRUE(mapped.isAccepted());
    EXPECT_FALSE(mapped.isInDelivery());
    const MouseEvent unchanged = KaWidget::mapMouseEventToChild_(e, &root, nullptr);
    EXPECT_EQ(unchanged.x, 15);
}

} // namespace
