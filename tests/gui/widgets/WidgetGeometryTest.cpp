/*
 * Checks how a widget's rectangle is set, limited, announced and turned into repaint areas. Moves
 * and resizes are clamped to the limits, stored, and then reported as events and signals;
 * positions are local to the parent, with absolute ones kept for the whole subtree. The repaint
 * tests read the pending damage of a made-up window from the platform adapter. That state is
 * static, so they reset the window before measuring and forget it at the end.
 */
#include "WidgetTestSupport.h"

#include "gui/widgets/MoveEvent.h"
#include "gui/widgets/ResizeEvent.h"

#include <climits>

using namespace kalyx::test;

namespace {

using WidgetGeometryTest = WidgetFixture;

// Collects events and signals of one widget in a single list, with capital words for events and
// small ones for signals, so their order can be compared. The type number is tested before each
// cast, since the casts themselves check nothing: 7 is a move and 6 a resize. The callbacks hold a
// pointer to the recorder, so it must stay in place while the widget can still change.
struct Recorder {
    std::vector<std::string> log;
    void attach(ProbeWidget& w) {
        w.onEvent = [this](ProbeWidget*, KaEvent* e) {
            if (e->type() == 7) {
                auto* m = static_cast<MoveEvent*>(e);
                log.push_back("Move " + std::to_string(m->x) + "," + std::to_string(m->y));
            } else if (e->type() == 6) {
                auto* r = static_cast<ResizeEvent*>(e);
                log.push_back("Resize " + std::to_string(r->width) + "x" + std::to_string(r->height));
            }
        };
        KaObject::connect(&w, &KaWidget::moved, [this](int x, int y) {
            log.push_back("moved " + std::to_string(x) + "," + std::to_string(y));
        });
        KaObject::connect(&w, &KaWidget::resized, [this](int a, int b) {
            log.push_back("resized " + std::to_string(a) + "x" + std::to_string(b));
        });
    }
};

TEST_F(WidgetGeometryTest, OrderOfEventsAndSignals) {
    ProbeWidget w(nullptr);
    Recorder r;
    r.attach(w);
    // The counter isn't assumed to start at zero, so only its growth is compared.
    const auto calls = perfCount("setGeometry.calls");
    w.setGeometry(0, 0, 100, 100); // unchanged: counted, nothing sent
    EXPECT_EQ(perfCount("setGeometry.calls"), calls + 1);
    EXPECT_TRUE(r.log.empty());
    w.setGeometry(5, 6, 30, 40);
    // The move is finished, event and signal, before the resize is announced. A change of size
    // alone sends no move, and the reverse.
    EXPECT_EQ(r.log, (std::vector<std::string>{"Move 5,6", "moved 5,6", "Resize 30x40", "resized 30x40"}));
    r.log.clear();
    w.resize(31, 40);
    EXPECT_EQ(r.log, (std::vector<std::string>{"Resize 31x40", "resized 31x40"}));
    r.log.clear();
    w.move(1, 1);
    EXPECT_EQ(r.log, (std::vector<std::string>{"Move 1,1", "moved 1,1"}));
}

TEST_F(WidgetGeometryTest, LimitsClampTheSizeAndTheMinimumWins) {
    KaWidget w(nullptr);
    w.minimumWidth = 10;
    // With the minimum above the maximum, the minimum is applied last: 5 becomes 10, not 8.
    w.maximumWidth = 8;
    w.resize(5, 50);
    EXPECT_EQ(w.width, 10);

    KaWidget n(nullptr);
    n.resize(-5, 0);
    EXPECT_EQ(n.width, 0);
    EXPECT_EQ(n.height, 0);

    KaWidget m(nullptr);
    m.resize(100, 10);
    m.maximumHeight = 15;
    // A negative minimum becomes 0. The minimum height of 20 lifts the maximum from 15 to 20 and
    // the height from 10 to 20 at once, without a separate resize.
    m.setMinimumSize(-3, 20);
    EXPECT_EQ(m.minimumWidth, 0);
    EXPECT_EQ(m.minimumHeight, 20);
    EXPECT_EQ(m.maximumHeight, 20);
    EXPECT_EQ(m.width, 100);
    EXPECT_EQ(m.height, 20);
}

// The style's minimum describes the content, so padding and borders are added: 40 + 8 + 8 + 1 + 1
// = 58. With border-style none the border width no longer counts, which leaves 56.
TEST_F(WidgetGeometryTest, StyleMinimumIncludesPaddingAndBorder) {
    KaWidget w(nullptr);
    w.setStyleSheet("KaWidget { min-width: 40px; padding-left: 8px; padding-right: 8px; border-width: 1px; }");
    w.resize(1, 1);
    EXPECT_EQ(w.width, 58);
    w.setStyleSheet("KaWidget { min-width: 40px; padding-left: 8px; padding-right: 8px; border-width: 1px; "
                    "border-style: none; }");
    w.resize(1, 1);
    EXPECT_EQ(w.width, 56);
}

// Only absolute positions follow the root: the grandchild goes to 10 + 3 + 2 = 15 and 5 + 4 + 2 =
// 11. Its local position is unchanged, so nothing is announced.
TEST_F(WidgetGeometryTest, MovingAParentShiftsDescendantsSilently) {
    KaWidget root(nullptr);
    auto* child = new ProbeWidget(&root);
    child->move(3, 4);
    auto* grandChild = new ProbeWidget(child);
    grandChild->move(2, 2);
    Recorder r;
    r.attach(*grandChild);
    root.move(10, 5);
    EXPECT_EQ(child->absoluteX, 13);
    EXPECT_EQ(child->absoluteY, 9);
    EXPECT_EQ(grandChild->absoluteX, 15);
    EXPECT_EQ(grandChild->absoluteY, 11);
    EXPECT_TRUE(r.log.empty());
    grandChild->resize(7, 7); // keeps its local position
    EXPECT_EQ(grandChild->geometry(), (KaRect{2, 2, 7, 7}));
}

TEST_F(WidgetGeometryTest, DamageCoversOldAndNewRectanglesGrownBy8) {
    KaWidget root(nullptr);
    const std::uint64_t window = 910001;
    root.setNativeWindowHandleRecursive(fakeHandle(window));
    auto* child = new KaWidget(&root);
    child->setGeometry(10, 10, 20, 20);
    // Throws away the damage caused by the setup, so that the move below is the only source of
    // what is pending.
    KaWidgetPlatformAdapter::forgetWindow(window);
    KaWidgetPlatformAdapter::windowCreated(window);
    child->move(50, 10);
    auto pending = KaWidgetPlatformAdapter::pendingWindow_(window);
    ASSERT_TRUE(pending.has_value());
    // The old and new rectangles together span 10 to 70 across and 10 to 30 down. Grown by 8 on
    // each side, that starts at 2,2 and measures 76 by 36.
    EXPECT_EQ(pending->rect, (KaWidgetPlatformAdapter::DamageRect{2, 2, 76, 36}));

    // A hidden widget still moves and announces it, but damages nothing.
    KaWidgetPlatformAdapter::forgetWindow(window);
    KaWidgetPlatformAdapter::windowCreated(window);
    child->hide();
    // Hiding may itself leave damage, so the window is reset again before the move.
    KaWidgetPlatformAdapter::forgetWindow(window);
    KaWidgetPlatformAdapter::windowCreated(window);
    int moves = 0;
    KaObject::connect(child, &KaWidget::moved, [&](int, int) { ++moves; });
    child->move(0, 0);
    EXPECT_EQ(moves, 1);
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(window).has_value());
    KaWidgetPlatformAdapter::forgetWindow(window);
}

// An update during the resize event is counted and dropped. The suppression must be lifted while
// the exception unwinds too, or the widget would never repaint again.
TEST_F(WidgetGeometryTest, UpdateInsideResizeHandlerIsSuppressedEvenWhenTheHandlerThrows) {
    ProbeWidget w(nullptr);
    const std::uint64_t window = 910002;
    w.setNativeWindowHandleRecursive(fakeHandle(window));
    bool throwIt = true;
    w.onEvent = [&](ProbeWidget* self, KaEvent* e) {
        if (e->type() == 6) {
            self->update();
            if (throwIt)
                throw std::runtime_error("resize handler failed");
        }
    };
    const auto suppressed = perfCount("update.suppressedDuringResize");
    EXPECT_THROW(w.resize(20, 20), std::runtime_error);
    EXPECT_EQ(perfCount("update.suppressedDuringResize"), suppressed + 1);
    throwIt = false;
    KaWidgetPlatformAdapter::forgetWindow(window);
    KaWidgetPlatformAdapter::windowCreated(window);
    w.update(); // repaints are not left suppressed
    auto pending = KaWidgetPlatformAdapter::pendingWindow_(window);
    ASSERT_TRUE(pending.has_value());
    // The size is 20 by 20 although the handler threw, so the new geometry is stored before the
    // event is sent.
    EXPECT_EQ(pending->rect, (KaWidgetPlatformAdapter::DamageRect{0, 0, 20, 20}));
    KaWidgetPlatformAdapter::forgetWindow(window);
}

// Sums of positions must stop at the int limits, since signed overflow is undefined: INT_MAX +
// INT_MAX gives INT_MAX. The mapping calls at the end have no expected value; they only run the
// same arithmetic at its extremes.
TEST_F(WidgetGeometryTest, ExtremeSizesAndPositionsStayInRange) {
    KaWidget root(nullptr);
    auto* child = new KaWidget(&root);
    root.setGeometry(INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    child->setGeometry(INT_MAX, INT_MIN, INT_MAX, -INT_MAX);
    EXPECT_EQ(child->absoluteX, INT_MAX);
    EXPECT_EQ(child->height, 0);
    root.move(INT_MIN, INT_MIN);
    EXPECT_EQ(root.absoluteX, INT_MIN);
    EXPECT_GE(child->width, 0);
    (void)child->mapToGlobal({INT_MAX, INT_MAX});
    (void)child->mapFromGlobal({INT_MIN, INT_MIN});
    (void)child->geometry();
}

// The hint is the current size held within the limits: 30 rises to 50 and 40 falls to 10. Writing
// the limit fields directly resizes nothing, so the client rectangle stays 30 by 40.
TEST_F(WidgetGeometryTest, SizeHintsFollowLimits) {
    KaWidget w(nullptr);
    w.resize(30, 40);
    w.minimumWidth = 50;
    EXPECT_EQ(w.sizeHint(), (KaSize{50, 40}));
    w.maximumHeight = 10;
    EXPECT_EQ(w.minimumSizeHint(), (KaSize{50, 0}));
    EXPECT_EQ(w.sizeHint(), (KaSize{50, 10}));
    EXPECT_EQ(w.clientRect(), (KaRect{0, 0, 30, 40}));
}

// The two mappings are inverse to each other: 10 + 1 = 11 and 20 + 2 = 22 going out, and the same
// offsets taken off coming back.
TEST_F(WidgetGeometryTest, MappingBetweenWidgetsOfOneTopLevel) {
    KaWidget root(nullptr);
    auto* a = new KaWidget(&root);
    a->move(10, 20);
    EXPECT_EQ(a->mapToGlobal({1, 2}), (KaPoint{11, 22}));
    EXPECT_EQ(a->mapFromGlobal({11, 22}), (KaPoint{1, 2}));
}

} // namespace
