/*
 * Drives a KaScrollBar without a window: the helpers build mouse and wheel events, call its
 * handlers directly and hand back whether the event was accepted. The tests then compare its
 * value, its signals and the painter calls it makes. Most checks start from a vertical bar 14 by
 * 180 with the range 0 to 100 and a page of 10, so expected pixels follow from a groove that
 * starts at 2 and is 176 long. A press either pages the value or starts a drag, and a drag lasts
 * through moves until the release, so the order of the helper calls matters.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaScrollBar.h"
#include "gui/widgets/WheelEvent.h"

#include <climits>

using namespace kalyx::test;

namespace {

using ScrollBarTest = ControlFixture;
using Calls = std::vector<std::string>;

std::string str(const KaRect& r) {
    return KaRecordingPainter::rect(r);
}

// Both kinds of connection to valueChanged go into one log, marked "n:" for the one made by name
// and "k:" for the one made by member pointer. The tests compare whole logs, so the order of these
// connects matters: the named one is made first and is expected first. The log must outlive the
// bar's signals, since the slots hold it by reference.
void record(KaScrollBar& bar, std::vector<std::string>& log) {
    KaObject::connectByName<int>(&bar, "valueChanged",
                                 [&log](int v) { log.push_back("n:value " + std::to_string(v)); });
    KaObject::connect(&bar, &KaScrollBar::valueChanged,
                      [&log](int v) { log.push_back("k:value " + std::to_string(v)); });
    KaObject::connect(&bar, &KaScrollBar::rangeChanged, [&log](int a, int b) {
        log.push_back("k:range " + std::to_string(a) + " " + std::to_string(b));
    });
    KaObject::connect(&bar, &KaScrollBar::sliderPressed,
                      [&log](int v) { log.push_back("pressed " + std::to_string(v)); });
    KaObject::connect(&bar, &KaScrollBar::sliderMoved, [&log](int v) { log.push_back("moved " + std::to_string(v)); });
    KaObject::connect(&bar, &KaScrollBar::sliderReleased,
                      [&log](int v) { log.push_back("released " + std::to_string(v)); });
}

// Returns the accepted flag, which tells a press that paged or grabbed the thumb from one the bar
// left alone.
bool press(KaScrollBar& bar, int x, int y) {
    MouseEvent e = mouse(EventType::MousePress, x, y);
    bar.mousePressEvent(&e);
    return e.isAccepted();
}

void moveTo(KaScrollBar& bar, int x, int y) {
    MouseEvent e = mouse(EventType::MouseMove, x, y);
    bar.mouseMoveEvent(&e);
}

// The release is sent at 0,0, outside the groove, so ending a drag must not depend on where the
// pointer is.
void release(KaScrollBar& bar) {
    MouseEvent e = mouse(EventType::MouseRelease, 0, 0);
    bar.mouseReleaseEvent(&e);
}

// The result is read from the local event and not from the bar, so this helper also works when a
// slot deletes the bar inside wheelEvent.
bool wheel(KaScrollBar& bar, int delta, bool shift = false) {
    WheelEvent e(5, 5, delta);
    e.shift = shift;
    bar.wheelEvent(&e);
    return e.isAccepted();
}

TEST_F(ScrollBarTest, DefaultsAndGeometry) {
    KaScrollBar bar(1);
    EXPECT_EQ(bar.className(), "KaScrollBar");
    EXPECT_EQ(bar.width, 14);
    EXPECT_EQ(bar.height, 180);
    EXPECT_EQ(bar.getCursor(), CursorType::Hand);
    EXPECT_EQ(bar.getFocusPolicy(), FocusPolicyEnum::NoFocus);
    EXPECT_EQ(bar.getStyleSheet(), "KaScrollBar { background-color: rgba(0,0,0,0); border-width: 0px; }");
    EXPECT_EQ(str(bar.grooveRect({0, 0, 14, 180})), "2,2,10,176");
    bar.setValue(50);
    // The thumb is 22 long in a groove of 176, which leaves 154 pixels of travel. Value 50 of 100
    // puts it at 2 + 77 = 79.
    EXPECT_EQ(str(bar.thumbRect({0, 0, 14, 180})), "2,79,10,22");
    KaScrollBar horizontal(0);
    EXPECT_EQ(horizontal.width, 180);
    EXPECT_EQ(horizontal.height, 14);
}

TEST_F(ScrollBarTest, RangeAndValueSignals) {
    KaScrollBar bar(1);
    std::vector<std::string> log;
    record(bar, log);
    // Reversed bounds are swapped. The value 0 then lies below the new minimum and moves to 10,
    // and that change is reported before the range.
    bar.setRange(50, 10);
    EXPECT_EQ(bar.minimum(), 10);
    EXPECT_EQ(bar.maximum(), 50);
    EXPECT_EQ(log, (Calls{"n:value 10", "k:value 10", "k:range 10 50"}));
    log.clear();
    // Setting the same range again still reports the range, but the value stays at 10 and sends
    // nothing.
    bar.setRange(10, 50);
    EXPECT_EQ(log, (Calls{"k:range 10 50"}));
    log.clear();
    // 150 is clamped to 50 and reported once; the second call clamps to the value already held and
    // stays silent.
    bar.setValue(150);
    bar.setValue(150);
    EXPECT_EQ(bar.value(), 50);
    EXPECT_EQ(log, (Calls{"n:value 50", "k:value 50"}));
    bar.setPageStep(0);
    EXPECT_EQ(bar.pageStep(), 1);
    bar.setPageStep(-20);
    EXPECT_EQ(bar.pageStep(), 1);
}

// A delta of 120 moves the value by a tenth of the page: 240 with page 10 goes from 50 to 48, and
// -120 with page 100 goes from 50 to 60. A delta of 30 still moves one whole step. Where the value
// cannot move, or the shift state does not fit the bar's direction, the event stays unaccepted.
TEST_F(ScrollBarTest, Wheel) {
    struct Case {
        int page;
        int value;
        int delta;
        bool shift;
        int expected;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {10, 50, 240, false, 48, true},     {10, 50, 30, false, 49, true}, {100, 50, -120, false, 60, true},
        {10, 50, 120, true, 50, false},     {10, 50, 0, false, 50, false}, {10, 0, 120, false, 0, false},
        {10, 100, -120, false, 100, false},
    };
    for (const Case& c : cases) {
        KaScrollBar bar(1);
        bar.setPageStep(c.page);
        bar.setValue(c.value);
        EXPECT_EQ(wheel(bar, c.delta, c.shift), c.accepted) << c.delta;
        EXPECT_EQ(bar.value(), c.expected) << c.delta;
    }
    KaScrollBar horizontal(0);
    horizontal.setValue(50);
    // A horizontal bar takes this wheel event only with shift held, the reverse of the vertical
    // bar in the table.
    EXPECT_FALSE(wheel(horizontal, 120));
    EXPECT_TRUE(wheel(horizontal, 120, true));
    EXPECT_EQ(horizontal.value(), 49);
}

TEST_F(ScrollBarTest, PressPagesDragsOrDoesNothing) {
    KaScrollBar bar(1);
    bar.setValue(50); // thumb 2,79,10,22
    // The thumb covers y 79 to 100, so 20 lies before it and 150 after it; each press moves the
    // value by one page of 10.
    EXPECT_TRUE(press(bar, 6, 20));
    EXPECT_EQ(bar.value(), 40);
    bar.setValue(50);
    EXPECT_TRUE(press(bar, 6, 150));
    EXPECT_EQ(bar.value(), 60);
    bar.setValue(50);
    // The padding left of the groove and the widget's bottom edge are not the groove.
    EXPECT_FALSE(press(bar, 0, 20));
    EXPECT_FALSE(press(bar, 6, 180));
    EXPECT_FALSE(press(bar, 6, 1)); // padding before the groove
    EXPECT_EQ(bar.value(), 50);
}

TEST_F(ScrollBarTest, PressOnTheThumbStartsADragUntilRelease) {
    KaScrollBar bar(1);
    bar.resize(40, 180);
    // Without padding the groove fills the 40 pixel width, and the press point is taken from
    // thumbRect so that it lies on the thumb whatever its size.
    bar.setStyleSheet("KaScrollBar { padding: 0px; }");
    bar.setValue(50);
    const KaRect thumb = bar.thumbRect({0, 0, 40, 180});
    EXPECT_TRUE(press(bar, thumb.x + thumb.width / 2, thumb.y + 1));
    EXPECT_TRUE(bar.isDragging());
    release(bar);
    EXPECT_FALSE(bar.isDragging());
}

// The press at y 3 lands on the thumb, which starts at 2 for value 0. Moving to 2000 after 1000
// leaves the value at 100, so valueChanged stays silent while sliderMoved is sent again. When the
// value does change, valueChanged comes before sliderMoved, and the release carries the last
// value.
TEST_F(ScrollBarTest, DragPastTheEndKeepsReportingMaximum) {
    KaScrollBar bar(1);
    std::vector<std::string> log;
    record(bar, log);
    EXPECT_TRUE(press(bar, 6, 3));
    moveTo(bar, 6, 1000);
    moveTo(bar, 6, 2000);
    moveTo(bar, 6, -500);
    release(bar);
    EXPECT_EQ(log, (Calls{"pressed 0", "n:value 100", "k:value 100", "moved 100", "moved 100", "n:value 0", "k:value 0",
                          "moved 0", "released 0"}));
}

// With equal bounds the thumb takes the whole groove, leaving no travel to divide by. The drag
// must cope with that zero and keep the value at 7.
TEST_F(ScrollBarTest, ZeroRangeFillsTheGrooveAndDragsToMinimum) {
    KaScrollBar bar(1);
    bar.setRange(7, 7);
    EXPECT_EQ(str(bar.thumbRect({0, 0, 14, 180})), "2,2,10,176");
    EXPECT_TRUE(press(bar, 6, 90));
    moveTo(bar, 6, 170);
    EXPECT_EQ(bar.value(), 7);
}

TEST_F(ScrollBarTest, ExtremeRangeNeverOverflows) {
    KaScrollBar bar(1);
    // The span is 2^32 - 1, which does not fit an int, so the thumb size, paging and dragging all
    // need wider arithmetic.
    bar.setRange(INT_MIN, INT_MAX);
    bar.setPageStep(INT_MAX);
    bar.setSingleStep(INT_MAX);
    bar.setValue(INT_MIN);
    const KaRect thumb = bar.thumbRect({0, 0, 14, 180});
    EXPECT_EQ(thumb.y, 2);
    EXPECT_EQ(thumb.height, 58); // 176 * (2^31 - 1) / (2^32 - 1 + 2^31 - 1)
    // The press lies beyond the thumb and pages by INT_MAX: INT_MIN + INT_MAX is -1, and the
    // second page gives INT_MAX - 1.
    EXPECT_TRUE(press(bar, 6, 170));
    EXPECT_EQ(bar.value(), -1);
    EXPECT_TRUE(press(bar, 6, 170));
    EXPECT_EQ(bar.value(), INT_MAX - 1);
    // A negative delta raises the value. INT_MIN has no positive counterpart in an int, so
    // negating it in that type would overflow.
    EXPECT_TRUE(wheel(bar, INT_MIN));
    EXPECT_EQ(bar.value(), INT_MAX) << "saturated upward stays at the maximum";
    EXPECT_TRUE(wheel(bar, INT_MAX));
    EXPECT_EQ(bar.value(), INT_MIN);
    EXPECT_TRUE(press(bar, 6, 3));
    moveTo(bar, 6, INT_MAX);
    EXPECT_EQ(bar.value(), INT_MAX);
    moveTo(bar, 6, INT_MIN);
    EXPECT_EQ(bar.value(), INT_MIN);
    release(bar);
}

TEST_F(ScrollBarTest, PaintsGrooveAndThumbByState) {
    KaScrollBar bar(1);
    // The painter is expected to get the groove first and the thumb over it. The radius of 5 is
    // half of the 10 pixel width.
    EXPECT_EQ(paintCalls(bar), (Calls{"fillRoundedRect 2,2,10,176 r5 #0.0.0 #210.210.210 0",
                                      "fillRoundedRect 2,2,10,22 r5 #200.200.200 #170.170.170 0"}));
    bar.setStyleSheet("KaScrollBar { background-color: rgb(1, 2, 3); thumb-color: banana; padding: -5px; "
                      "thumb-min-length: 99999px; border-width: 2px; thumb-radius: 3px; }");
    // An unknown colour name reads as black; the padding clamps to 0, the minimum length to the groove.
    EXPECT_EQ(paintCalls(bar), (Calls{"fillRoundedRect 0,0,14,180 r7 #1.2.3 #210.210.210 2",
                                      "fillRoundedRect 0,0,14,180 r3 #0.0.0 #170.170.170 2"}));
    // An empty sheet also drops the default border-width of 0px, which is why the calls below end
    // in 1.
    bar.setStyleSheet("");
    bar.setHover(true);
    EXPECT_EQ(paintCalls(bar)[1], "fillRoundedRect 2,2,10,22 r5 #186.186.186 #160.160.160 1");
    ASSERT_TRUE(press(bar, 6, 5));
    EXPECT_EQ(paintCalls(bar)[1], "fillRoundedRect 2,2,10,22 r5 #160.160.160 #140.140.140 1");
    // The bar is still hovered and pressed here, so the disabled colours must win over both.
    bar.setEnable(false);
    EXPECT_EQ(paintCalls(bar), (Calls{"fillRoundedRect 2,2,10,176 r5 #245.245.245 #230.230.230 1",
                                      "fillRoundedRect 2,2,10,22 r5 #230.230.230 #210.210.210 1"}));
}

// The look is kept between paints: it must still follow an ancestor's sheet and a new parent.
TEST_F(ScrollBarTest, KeptLookFollowsAncestorSheetsAndReparenting) {
    KaWidget styled;
    KaWidget plain;
    styled.setStyleSheet("KaScrollBar { thumb-color: rgb(9, 8, 7); padding: 4px; }");
    auto* bar = new KaScrollBar(1, &styled);
    // Padding of 4 would leave 6 of the 14 pixels, yet the groove is 8 wide and centred at x 3.
    // Painting before each change matters, as it gives the bar a look that could go stale.
    EXPECT_EQ(paintCalls(*bar)[1], "fillRoundedRect 3,4,8,21 r4 #9.8.7 #170.170.170 0");
    styled.setStyleSheet("KaScrollBar { thumb-color: rgb(1, 1, 1); }");
    EXPECT_EQ(paintCalls(*bar)[1], "fillRoundedRect 2,2,10,22 r5 #1.1.1 #170.170.170 0");
    bar->setParent(&plain);
    EXPECT_EQ(paintCalls(*bar)[1], "fillRoundedRect 2,2,10,22 r5 #200.200.200 #170.170.170 0");
    plain.setDefaultStyleSheet("KaScrollBar { thumb-min-length: 40px; }");
    EXPECT_EQ(paintCalls(*bar)[1], "fillRoundedRect 2,2,10,40 r5 #200.200.200 #170.170.170 0");
}

// Each pass connects the deleting slot to one signal and sends events just up to the one that
// fires it, since the bar is gone afterwards. A handler that touched its members after sending the
// signal would use freed memory.
TEST_F(ScrollBarTest, SlotMayDeleteTheBarFromEachSignal) {
    for (int which = 0; which < 4; ++which) {
        auto* bar = new KaScrollBar(1);
        int calls = 0;
        const auto destroy = [&calls, bar](int) {
            // Counting comes before the delete, so nothing captured is read once the bar is gone.
            ++calls;
            delete bar;
        };
        if (which == 0)
            KaObject::connect(bar, &KaScrollBar::valueChanged, destroy);
        else if (which == 1)
            KaObject::connect(bar, &KaScrollBar::sliderPressed, destroy);
        else if (which == 2)
            KaObject::connect(bar, &KaScrollBar::sliderMoved, destroy);
        else
            KaObject::connect(bar, &KaScrollBar::sliderReleased, destroy);
        if (which == 0) {
            EXPECT_TRUE(wheel(*bar, -120));
        } else {
            press(*bar, 6, 5);
            if (which >= 2) {
                MouseEvent move = mouse(EventType::MouseMove, 6, 50);
                bar->mouseMoveEvent(&move);
            }
            if (which == 3) {
                MouseEvent up = mouse(EventType::MouseRelease, 6, 50);
                bar->mouseReleaseEvent(&up);
            }
        }
        EXPECT_EQ(calls, 1) << which;
    }
}

TEST_F(ScrollBarTest, NullEventsDoNothing) {
    KaScrollBar bar(1);
    bar.mousePressEvent(nullptr);
    bar.mouseMoveEvent(nullptr);
    bar.mouseReleaseEvent(nullptr);
    bar.wheelEvent(nullptr);
    bar.paintEvent(nullptr);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(bar.isDragging());
}

} // namespace
