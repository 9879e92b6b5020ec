/*
 * Sends paint events to widget trees with a painter that records its calls as text, then checks
 * which widgets painted, where and in what colours. A parent passes the event on to its children
 * in order and leaves out those beyond the dirty rectangle, while a child's drawing is recorded at
 * its place in the parent. Some tests hook a handler into probe widgets to count paint events or
 * to delete widgets in the middle of the walk. Pending updates are kept per window in static
 * state, so the update test resets it between steps.
 */
#include "WidgetTestSupport.h"

#include "gui/widgets/PaintEvent.h"
#include "support/KaRecordingPainter.h"

using namespace kalyx::test;

namespace {

using WidgetPaintTest = WidgetFixture;

// Records the four-radius form, which the recording painter leaves to the base class.
class CornerPainter : public KaRecordingPainter {
public:
    using KaRecordingPainter::fillRoundedRect;
    // The entry holds the four radii and the fill; border colour and width are dropped. Without
    // the using declaration above, this override would hide the other overloads of the name.
    void fillRoundedRect(const KaRect& r, int tl, int tr, int br, int bl, const KaColor& fill, const KaColor&,
                         int) override {
        calls.push_back("corners " + rect(r) + " " + std::to_string(tl) + "/" + std::to_string(tr) + "/" +
                        std::to_string(br) + "/" + std::to_string(bl) + " " + color(fill));
    }
};

// The event is handled before sendEvent returns, so painter and event can live on the stack and
// the list is complete when it is returned.
std::vector<std::string> paint(KaWidget& root, KaRect rect) {
    KaRecordingPainter painter;
    PaintEvent e(&painter, rect);
    KaCoreApplication::sendEvent(&root, &e);
    return painter.calls;
}

TEST_F(WidgetPaintTest, UnstyledTopLevelFillsAndUnstyledChildDrawsNothing) {
    KaWidget root(nullptr);
    root.resize(50, 40);
    auto* child = new KaWidget(&root);
    child->setGeometry(5, 5, 10, 10);
    // The list is compared whole, so an entry from the child would fail the test. An entry gives
    // the rectangle, the fill, the border colour and the border width.
    EXPECT_EQ(paint(root, {0, 0, 50, 40}), (std::vector<std::string>{"fillRect 0,0,50,40 #249.249.249 #0.0.0 0"}));
}

TEST_F(WidgetPaintTest, BorderWithoutBackgroundGetsWhiteFillAndChildIsOffset) {
    KaWidget root(nullptr);
    root.resize(50, 40);
    auto* child = new KaWidget(&root);
    child->setGeometry(5, 6, 10, 10);
    child->setStyleSheet("border-width: 1px; border-color: #ff0000;");
    const auto calls = paint(root, {0, 0, 50, 40});
    ASSERT_EQ(calls.size(), 2u);
    // Call 0 is the root's own fill. The child's rectangle is recorded from its place at 5,6, and
    // its 1px red border comes with a white fill although no background was set.
    EXPECT_EQ(calls[1], "fillRect 5,6,10,10 #255.255.255 #255.0.0 1");
}

TEST_F(WidgetPaintTest, CornerRadiiFallBackToBorderRadius) {
    KaWidget root(nullptr);
    root.setStyleSheet("KaWidget { background-color: #010203; border-radius: 6px; border-top-left-radius: 0px; }");
    root.resize(20, 20);
    CornerPainter painter;
    PaintEvent e(&painter, {0, 0, 20, 20});
    KaCoreApplication::sendEvent(&root, &e);
    // -1 marks a corner that was not written. The explicit 0 at the top left beats the general
    // radius of 6; the other corners stay -1 here and take the 6 only when painted, hence 0/6/6/6.
    int tl = -1, tr = -1, br = -1, bl = -1;
    root.resolveStyledBorderCorners(~0u, tl, tr, br, bl);
    EXPECT_EQ(tl, 0);
    EXPECT_EQ(tr, -1); // only given corners are written
    ASSERT_EQ(painter.calls.size(), 1u);
    EXPECT_EQ(painter.calls[0], "corners 0,0,20,20 0/6/6/6 #1.2.3");
}

TEST_F(WidgetPaintTest, ChildrenOutsideTheDirtyRectangleGetNoEvent) {
    KaWidget root(nullptr);
    root.resize(100, 100);
    auto* near = new ProbeWidget(&root);
    near->setGeometry(0, 0, 10, 10);
    auto* far = new ProbeWidget(&root);
    far->setGeometry(60, 60, 10, 10);
    int nearPaints = 0, farPaints = 0;
    KaRect nearRect;
    near->onEvent = [&](ProbeWidget*, KaEvent* e) {
        if (e->type() == 5) {
            ++nearPaints;
            nearRect = static_cast<PaintEvent*>(e)->rect;
        }
    };
    far->onEvent = [&](ProbeWidget*, KaEvent* e) { farPaints += e->type() == 5; };
    // The dirty area ends at 5 and far starts at 60, so far is skipped. Near is 10 by 10 but is
    // handed just the dirty part.
    paint(root, {0, 0, 5, 5});
    EXPECT_EQ(nearPaints, 1);
    EXPECT_EQ(farPaints, 0);
    EXPECT_EQ(nearRect, (KaRect{0, 0, 5, 5}));
}

// A child's paint handler deletes a later sibling or the parent itself: the walk
// paints the rest in order, skips the dead and stops with its parent (ASan-clean).
struct DeletionCase {
    const char* name;
    int deleter;         // the child whose paint deletes
    int victim;          // a child, or -1 for the parent
    const char* painted; // the children painted, in order
};

TEST_F(WidgetPaintTest, PaintHandlersThatDeleteSiblingsOrTheParent) {
    // Children are named a to d by index. When a deletes c, the walk goes a, b, d; when c deletes
    // a, a has already painted; when b deletes the parent, nothing follows b; when b deletes
    // itself, c and d still paint.
    const DeletionCase cases[] = {
        {"later sibling", 0, 2, "abd"},
        {"sibling already painted", 2, 0, "abcd"},
        {"the parent", 1, -1, "ab"},
        {"itself", 1, 1, "abcd"},
    };
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* root = new KaWidget(nullptr);
        root->resize(100, 100);
        std::vector<ProbeWidget*> children;
        std::string painted;
        for (int i = 0; i < 4; ++i) {
            auto* child = new ProbeWidget(root);
            child->setGeometry(10 * i, 0, 10, 10);
            child->name = std::string(1, static_cast<char>('a' + i));
            children.push_back(child);
        }
        bool rootDeleted = false;
        for (int i = 0; i < 4; ++i) {
            children[static_cast<std::size_t>(i)]->onEvent = [&, i](ProbeWidget* self, KaEvent* e) {
                if (e->type() != 5)
                    return;
                // Recorded before the deletion, because self may be the victim and its name is
                // gone afterwards.
                painted += self->name;
                if (i != c.deleter)
                    return;
                if (c.victim < 0) {
                    rootDeleted = true;
                    delete root;
                } else {
                    delete children[static_cast<std::size_t>(c.victim)];
                }
            };
        }
        KaRecordingPainter painter;
        PaintEvent e(&painter, {0, 0, 100, 100});
        KaCoreApplication::sendEvent(root, &e);
        EXPECT_EQ(painted, c.painted);
        EXPECT_EQ(rootDeleted, c.victim < 0);
        if (!rootDeleted)
            delete root;
    }
}

TEST_F(WidgetPaintTest, ParentCoordinatesAreCutToTheChild) {
    KaWidget root(nullptr);
    auto* child = new KaWidget(&root);
    child->setGeometry(10, 10, 20, 20);
    child->setStyleSheet("background-color: #00ff00;");
    KaRecordingPainter painter;
    PaintEvent e(&painter, {0, 0, 25, 25}); // in the parent's coordinates
    KaCoreApplication::sendEvent(child, &e);
    ASSERT_EQ(painter.calls.size(), 1u);
    // The fill covers the whole child, 20 by 20 at 10,10, and not just its 15 by 15 overlap with
    // the rectangle sent.
    EXPECT_EQ(painter.calls[0], "fillRect 10,10,20,20 #0.255.0 #0.0.0 0");
}

TEST_F(WidgetPaintTest, UpdateOnHiddenBranchRecordsNothing) {
    KaWidget root(nullptr);
    const std::uint64_t window = 920001;
    root.setNativeWindowHandleRecursive(fakeHandle(window));
    auto* child = new KaWidget(&root);
    KaWidgetPlatformAdapter::forgetWindow(window);
    KaWidgetPlatformAdapter::windowCreated(window);
    root.hide();
    // Starts the window's record afresh, so that anything hide() left pending is not taken for the
    // work of update() below.
    KaWidgetPlatformAdapter::forgetWindow(window);
    KaWidgetPlatformAdapter::windowCreated(window);
    const auto updates = perfCount("update");
    child->update();
    // The call is counted even on a hidden branch; what must not appear is a pending area for the
    // window.
    EXPECT_EQ(perfCount("update"), updates + 1);
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(window).has_value());
    root.show();
    KaWidgetPlatformAdapter::forgetWindow(window);
    KaWidgetPlatformAdapter::windowCreated(window);
    child->update();
    EXPECT_TRUE(KaWidgetPlatformAdapter::pendingWindow_(window).has_value());
    KaWidgetPlatformAdapter::forgetWindow(window);
}

TEST_F(WidgetPaintTest, HiddenCachedWidgetIsPaintedAfterTheMove) {
    KaWidget hiddenRoot(nullptr);
    hiddenRoot.hide();
    auto* container = new KaWidget(&hiddenRoot);
    auto* holder = new KaObject(container);
    auto* w = new ProbeWidget(nullptr);
    w->setParent(holder);
    // Asking before the move matters: an answer kept from the hidden tree must not survive it. The
    // plain KaObject in between means that the change has to reach w through a parent that is no
    // widget.
    EXPECT_FALSE(w->isVisibleInHierarchy());
    KaWidget visibleRoot(nullptr);
    container->setParent(&visibleRoot);
    int paints = 0;
    w->onEvent = [&](ProbeWidget*, KaEvent* e) { paints += e->type() == 5; };
    KaRecordingPainter painter;
    PaintEvent e(&painter, {0, 0, 100, 100});
    KaCoreApplication::sendEvent(w, &e);
    EXPECT_EQ(paints, 1);
}

} // namespace
