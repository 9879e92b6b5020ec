/*
 * Drives six controls through painting, mouse, wheel and size hint calls at degenerate sizes, with
 * some of their settings already pushed to the ends of int. everyControl builds a fresh set for
 * each size, so nothing a control stored under one size reaches the next. The calls have to return
 * and the hints must not be negative; what was painted is not compared. A second test pins the
 * border colour of a hovered check box.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaFrame.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaStatusLight.h"
#include "gui/widgets/WheelEvent.h"

#include <climits>
#include <memory>

using namespace kalyx::test;

namespace {

using BadInputTest = ControlFixture;

std::vector<std::unique_ptr<KaWidget>> everyControl() {
    std::vector<std::unique_ptr<KaWidget>> all;
    auto frame = std::make_unique<KaFrame>();
    frame->setFrameShape(KaFrame::Panel);
    frame->setLineWidth(INT_MIN);
    all.push_back(std::move(frame));
    all.push_back(std::make_unique<KaLabel>("label"));
    all.push_back(std::make_unique<KaPushButton>("button"));
    auto box = std::make_unique<KaCheckBox>();
    box->setBoxSize(INT_MAX);
    box->setCheckState(KaCheckBox::Checked);
    all.push_back(std::move(box));
    auto light = std::make_unique<KaStatusLight>();
    light->setState(INT_MIN);
    all.push_back(std::move(light));
    auto bar = std::make_unique<KaScrollBar>(INT_MIN);
    // The minimum lies above the maximum, so the bar has to cope with an inverted range whose span
    // does not even fit an int.
    bar->setRange(INT_MAX, INT_MIN);
    bar->setSingleStep(INT_MIN);
    all.push_back(std::move(bar));
    return all;
}

TEST_F(BadInputTest, ExtremeSizesPaintAndHandleInputWithoutFaults) {
    for (const KaSize size : {KaSize{0, 0}, KaSize{-5, -5}, KaSize{INT_MAX, INT_MAX}, KaSize{1, INT_MAX}}) {
        for (auto& control : everyControl()) {
            SCOPED_TRACE(control->className());
            control->setMinimumSize(0, 0);
            control->resize(size.width, size.height);
            KaRecordingPainter painter;
            PaintEvent event(&painter, {0, 0, control->width, control->height});
            control->paintEvent(&event);
            for (const EventType type : {EventType::MousePress, EventType::MouseMove, EventType::MouseRelease}) {
                MouseEvent e = mouse(type, INT_MAX, INT_MIN);
                // Each handler is called three times per control and gets its own event once; the
                // other two calls pass null, which it must accept.
                control->mousePressEvent(type == EventType::MousePress ? &e : nullptr);
                control->mouseMoveEvent(type == EventType::MouseMove ? &e : nullptr);
                control->mouseReleaseEvent(type == EventType::MouseRelease ? &e : nullptr);
            }
            // INT_MIN has no positive counterpart in int, so a plain negation of the delta would
            // overflow.
            WheelEvent wheel(0, 0, INT_MIN);
            control->wheelEvent(&wheel);
            const KaSize hint = control->sizeHint();
            EXPECT_GE(hint.width, 0);
            EXPECT_GE(hint.height, 0);
        }
    }
}

TEST_F(BadInputTest, HoveredCheckBoxDarkensItsBorder) {
    KaCheckBox box;
    box.setHover(true);
    EXPECT_EQ(paintCalls(box).front(), "fillRoundedRect 0,5,18,18 r4 #255.255.255 #120.120.120 1");
    box.setStyleSheet("KaCheckBox { border-color-unchecked: rgb(10, 10, 10); }");
    // Without hover the border is 160, so 120 above means 40 taken off. A border of 10 from the
    // sheet comes out as 100, so the hover colour does not simply go down from the sheet's value.
    EXPECT_EQ(paintCalls(box).front(), "fillRoundedRect 0,5,18,18 r4 #255.255.255 #100.100.100 1");
}

} // namespace
