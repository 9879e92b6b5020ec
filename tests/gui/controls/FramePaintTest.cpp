/*
 * Checks what frames and labels paint by comparing the text of the recorded painter calls, without
 * a window. Most tests size a frame, give it a shape or a style sheet and pass it to paintCalls;
 * others call the corner routine, paintChildren or the style directly with their own painter. In
 * the expected text a filled shape lists its rectangle, radius if rounded, fill colour, border
 * colour and border width. The order of the calls matters too, since later ones paint over earlier
 * ones.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaFrame.h"
#include "gui/controls/KaLabel.h"
#include "gui/widgets/KaStyle.h"

using namespace kalyx::test;

namespace {

using FramePaintTest = ControlFixture;

using Calls = std::vector<std::string>;

// No sheet is set here, so white fill, grey border, radius 12 and width 1 are what a panel has by
// default.
TEST_F(FramePaintTest, PanelUsesTheFrameSheet) {
    KaFrame frame;
    frame.resize(100, 40);
    frame.setFrameShape(KaFrame::Panel);
    EXPECT_EQ(paintCalls(frame), (Calls{"fillRoundedRect 0,0,100,40 r12 #255.255.255 #220.224.232 1"}));
}

TEST_F(FramePaintTest, MixedCornerRadiiRoundEveryCornerAlike) {
    KaRecordingPainter painter;
    // One call with r12 stands for all four corners: the two radii of 6 get no drawing of their
    // own.
    KaFrame::paintRoundedRectWithCorners(&painter, {0, 0, 100, 40}, 12, 12, 6, 6, {1, 2, 3}, {4, 5, 6}, 1);
    EXPECT_EQ(painter.calls, (Calls{"fillRoundedRect 0,0,100,40 r12 #1.2.3 #4.5.6 1"}));
}

TEST_F(FramePaintTest, SquareTopLeftCornerGetsItsEdges) {
    KaFrame frame;
    frame.resize(100, 40);
    frame.setFrameShape(KaFrame::Panel);
    frame.setStyleSheet("KaFrame { background-color: rgb(255, 255, 255); border-color: rgb(220, 224, 232); "
                        "border-width: 1px; border-radius: 12px; border-top-left-radius: 0px; }");
    // The rounded fill comes first, then a 12 by 12 square fills the top left corner, and the
    // edges go on top so that the square cannot cover them. The top and left lines start at 0
    // because that corner is square, and end at 100 - 12 = 88 and 40 - 12 = 28; the bottom and
    // right lines start at 12, past a round corner.
    EXPECT_EQ(paintCalls(frame), (Calls{
                                     "fillRoundedRect 0,0,100,40 r12 #255.255.255 #220.224.232 1",
                                     "fillRect 0,0,12,12 #255.255.255 #255.255.255 0",
                                     "drawLine 0,0-88,0 #220.224.232 1",
                                     "drawLine 12,40-88,40 #220.224.232 1",
                                     "drawLine 0,0-0,28 #220.224.232 1",
                                     "drawLine 100,12-100,28 #220.224.232 1",
                                 }));
}

TEST_F(FramePaintTest, CornerRoutineFallsBackToAPlainRectangle) {
    for (const KaRect rect : {KaRect{0, 0, 50, 50}, KaRect{0, 0, 1, 50}}) {
        KaRecordingPainter painter;
        // Two ways to the same result: a radius of 0 has nothing to round, and a rectangle 1 wide
        // has no room for the radius of 5.
        const int radius = rect.width == 1 ? 5 : 0;
        KaFrame::paintRoundedRectWithCorners(&painter, rect, radius, 0, 0, 0, {1, 1, 1}, {2, 2, 2}, 1);
        ASSERT_EQ(painter.calls.size(), 1u);
        // rfind with position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ(painter.calls[0].rfind("fillRect ", 0), 0u);
    }
    // A null painter must simply be tolerated; there is no result to check.
    KaFrame::paintRoundedRectWithCorners(nullptr, {0, 0, 5, 5}, 1, 1, 1, 1, {}, {}, 1);
}

TEST_F(FramePaintTest, LineShapesPaintOneCentredLineAndNoChildren) {
    struct Case {
        int shape;
        std::string line;
    };
    // Shape 4 draws across and shape 5 down, at the middle rounded down: 41 / 2 = 20 and 101 / 2 =
    // 50.
    for (const Case& c :
         {Case{4, "drawLine 0,20-101,20 #220.224.232 1"}, Case{5, "drawLine 50,0-50,41 #220.224.232 1"}}) {
        KaFrame frame;
        frame.resize(101, 41);
        auto* child = new KaLabel("x", &frame);
        child->move(1, 1);
        frame.setFrameShape(c.shape);
        frame.setStyleSheet("KaFrame { border-color: rgb(220, 224, 232); border-width: 0px; }");
        EXPECT_EQ(paintCalls(frame), (Calls{c.line}));
    }
}

TEST_F(FramePaintTest, ShapeNonePaintsOnlyChildren) {
    KaFrame frame;
    frame.resize(100, 100);
    auto* child = new KaFrame(&frame);
    child->setFrameShape(KaFrame::Panel);
    child->setGeometry(10, 10, 20, 20);
    const Calls calls = paintCalls(frame);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was
    // painted.
    ASSERT_FALSE(calls.empty());
    // The child's panel is the very first call, so the frame drew nothing of its own before it,
    // and it appears at the child's position inside the frame.
    EXPECT_EQ(calls.front(), "fillRoundedRect 10,10,20,20 r12 #255.255.255 #220.224.232 1");
}

TEST_F(FramePaintTest, ChildrenAreCutToThePaintRectangle) {
    KaFrame frame;
    frame.resize(100, 100);
    auto* child = new KaFrame(&frame);
    child->setFrameShape(KaFrame::Panel);
    child->setGeometry(10, 10, 20, 20);
    // The child covers 10 to 30 on both axes. A paint rectangle from (20, 20) shares 10 by 10
    // pixels with it and gives one call; one that starts at x = 30 only touches it, and one at
    // (60, 60) misses it.
    struct Case {
        KaRect rect;
        std::size_t calls;
    };
    // Touching at the edge passes the test but leaves nothing to paint.
    for (const Case& c : {Case{{30, 0, 50, 50}, 0u}, Case{{60, 60, 10, 10}, 0u}, Case{{20, 20, 50, 50}, 1u}}) {
        KaRecordingPainter painter;
        PaintEvent event(&painter, c.rect);
        frame.paintChildren(&event);
        EXPECT_EQ(painter.calls.size(), c.calls) << KaRecordingPainter::rect(c.rect);
    }
    // The rectangle below covers the whole frame, so only the hidden state can keep the child from
    // being painted.
    child->hide();
    KaRecordingPainter painter;
    PaintEvent event(&painter, {0, 0, 100, 100});
    frame.paintChildren(&event);
    EXPECT_TRUE(painter.calls.empty());
    frame.paintChildren(nullptr);
}

TEST_F(FramePaintTest, TransparentBackgroundGivesAnOutlineOnly) {
    struct Case {
        const char* width;
        Calls expected;
    };
    // With a fully transparent background the fill call disappears: a 2px border leaves just the
    // outline, and 0px leaves no call at all.
    for (const Case& c : {Case{"2px", {"drawRect 0,0,60,30 #1.2.3 2"}}, Case{"0px", {}}}) {
        KaFrame frame;
        frame.resize(60, 30);
        frame.setFrameShape(KaFrame::Panel);
        frame.setStyleSheet(KaString("KaFrame { background-color: rgba(0,0,0,0); border-color: rgb(1, 2, 3); "
                                     "border-width: ") +
                            c.width + "; }");
        EXPECT_EQ(paintCalls(frame), c.expected) << c.width;
    }
}

TEST_F(FramePaintTest, SettersRepaintAsDocumented) {
    KaFrame frame;
    frame.setFrameShape(KaFrame::Panel);
    EXPECT_EQ(frame.frameShape(), 1);
    frame.setLineWidth(-7);
    // The setter keeps the negative value as given; the limit is applied only when painting.
    EXPECT_EQ(frame.lineWidth(), -7);
    frame.setStyleSheet("");
    frame.resize(10, 10);
    // A negative line width is painted at least 1 wide.
    const Calls calls = paintCalls(frame);
    ASSERT_EQ(calls.size(), 1u);
    // The default radius of 12 is cut to the frame's side of 10, not to half of it.
    EXPECT_EQ(calls[0], "fillRoundedRect 0,0,10,10 r10 #255.255.255 #220.224.232 1");
}

TEST_F(FramePaintTest, DisabledHoveredLabelDrawsWithStateFive) {
    KaLabel label("Hi");
    label.setStyleSheet("KaLabel:disabled { color: rgb(1, 2, 3); } KaLabel:hover { color: rgb(4, 5, 6); }");
    label.setEnable(false);
    label.setHover(true);
    KaRecordingPainter expected;
    // The label is never resized, so its own size has to be 200 by 30 for these calls to match
    // those of paintCalls.
    KaStyle().drawControl(WidgetStyle::LabelStyle, {0, 0, 200, 30}, &expected, &label, WidgetState(5));
    KaRecordingPainter plain;
    KaStyle().drawControl(WidgetStyle::LabelStyle, {0, 0, 200, 30}, &plain, &label, WidgetState(0));
    EXPECT_EQ(paintCalls(label), expected.calls);
    // Without this the check above would prove little: if state 5 drew the same as state 0, a
    // label that ignored its state would pass.
    EXPECT_NE(expected.calls, plain.calls);
}

} // namespace
