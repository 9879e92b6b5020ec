/*
 * Calls the push button's mouse and paint handlers directly, without a window, and checks the
 * signals, the accepted flags and the size hint that result. Slots connected by name and by key
 * append to one text log, which is compared as a whole, so a missing, extra or reordered signal
 * fails the test. Further tests cover null events, a slot that deletes its button during the
 * release, and switching checkable off while checked.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaPushButton.h"

using namespace kalyx::test;

namespace {

using PushButtonInputTest = ControlFixture;

// Records clicked, toggled, PressedChanged and CheckableChanged by name and by key.
void record(KaPushButton& b, std::vector<std::string>& log) {
    // The name connection is made before the key one for each signal recorded both ways, and the
    // expected logs list them in that order. The slots hold a reference to log, so it must be
    // alive whenever the button emits.
    KaObject::connectByName<>(&b, "clicked", [&log]() { log.push_back("n:clicked"); });
    KaObject::connect(&b, &KaPushButton::clicked, [&log]() { log.push_back("k:clicked"); });
    // std::to_string turns the bool into 1 or 0, hence entries such as "n:toggled 1".
    KaObject::connectByName<bool>(&b, "toggled", [&log](bool v) { log.push_back("n:toggled " + std::to_string(v)); });
    KaObject::connect(&b, &KaPushButton::toggled, [&log](bool v) { log.push_back("k:toggled " + std::to_string(v)); });
    KaObject::connectByName<bool>(&b, "PressedChanged",
                                  [&log](bool v) { log.push_back("n:pressed " + std::to_string(v)); });
    KaObject::connect(&b, &KaPushButton::PressedChanged,
                      [&log](const bool& v) { log.push_back("k:pressed " + std::to_string(v)); });
    KaObject::connect(&b, &KaPushButton::CheckableChanged,
                      [&log](const bool& v) { log.push_back("k:checkable " + std::to_string(v)); });
}

// One mouse event in the button's own coordinates, with the accepted state expected once the
// handler has returned.
struct Step {
    EventType type;
    int x;
    int y;
    bool accepted;
};

struct SequenceCase {
    const char* name;
    bool checkable;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

// The edge cases treat the button as 150 by 50 with the far edges excluded: a press at (149, 49)
// is inside, a release at x = 150 or y = 50 is outside. An outside release still ends the pressed
// state but is not accepted and gives no clicked. On an inside release clicked comes first, then
// toggled if checkable, then pressed 0.
TEST_F(PushButtonInputTest, SignalSequences) {
    const std::vector<SequenceCase> cases = {
        {"click",
         false,
         {{EventType::MousePress, 10, 10, true}, {EventType::MouseRelease, 10, 10, true}},
         {"n:pressed 1", "k:pressed 1", "n:clicked", "k:clicked", "n:pressed 0", "k:pressed 0"}},
        {"drag out",
         false,
         {{EventType::MousePress, 10, 10, true}, {EventType::MouseRelease, 200, 10, false}},
         {"n:pressed 1", "k:pressed 1", "n:pressed 0", "k:pressed 0"}},
        {"release at x = width",
         false,
         {{EventType::MousePress, 149, 49, true}, {EventType::MouseRelease, 150, 10, false}},
         {"n:pressed 1", "k:pressed 1", "n:pressed 0", "k:pressed 0"}},
        {"release at y = height",
         false,
         {{EventType::MousePress, 0, 0, true}, {EventType::MouseRelease, 10, 50, false}},
         {"n:pressed 1", "k:pressed 1", "n:pressed 0", "k:pressed 0"}},
        {"release without press", false, {{EventType::MouseRelease, 10, 10, false}}, {}},
        {"press outside", false, {{EventType::MousePress, -1, 10, false}}, {}},
        {"second press",
         false,
         {{EventType::MousePress, 1, 1, true}, {EventType::MousePress, 2, 2, true}},
         {"n:pressed 1", "k:pressed 1"}},
        {"checkable twice",
         true,
         {{EventType::MousePress, 5, 5, true},
          {EventType::MouseRelease, 5, 5, true},
          {EventType::MousePress, 5, 5, true},
          {EventType::MouseRelease, 5, 5, true}},
         {"n:pressed 1", "k:pressed 1", "n:clicked", "k:clicked", "n:toggled 1", "k:toggled 1", "n:pressed 0",
          "k:pressed 0", "n:pressed 1", "k:pressed 1", "n:clicked", "k:clicked", "n:toggled 0", "k:toggled 0",
          "n:pressed 0", "k:pressed 0"}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        KaPushButton button;
        button.setCheckable(c.checkable);
        std::vector<std::string> log;
        // Recording starts after setCheckable, so the change of that property does not show up in
        // the log.
        record(button, log);
        for (const Step& step : c.steps) {
            MouseEvent event = mouse(step.type, step.x, step.y);
            if (step.type == EventType::MousePress)
                button.mousePressEvent(&event);
            else
                button.mouseReleaseEvent(&event);
            EXPECT_EQ(event.isAccepted(), step.accepted);
        }
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(PushButtonInputTest, TurningCheckableOffUnchecksFirst) {
    KaPushButton button;
    button.setCheckable(true);
    MouseEvent press = mouse(EventType::MousePress, 5, 5);
    MouseEvent release = mouse(EventType::MouseRelease, 5, 5);
    button.mousePressEvent(&press);
    button.mouseReleaseEvent(&release);
    ASSERT_TRUE(button.isChecked());
    std::vector<std::string> log;
    // Connected after the click that checks the button, so the log holds just what switching
    // checkable off emits: toggled 0 first, then checkable 0.
    record(button, log);
    button.setCheckable(false);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(log, (std::vector<std::string>{"n:toggled 0", "k:toggled 0", "k:checkable 0"}));
    log.clear();
    button.setCheckable(true);
    button.setCheckable(false); // unchecked: no toggled
    EXPECT_EQ(log, (std::vector<std::string>{"k:checkable 1", "k:checkable 0"}));
}

// Covers both a null event and a paint event whose painter is null; neither may crash or leave the
// button pressed.
TEST_F(PushButtonInputTest, NullEventsDoNothing) {
    KaPushButton button;
    button.mousePressEvent(nullptr);
    button.mouseReleaseEvent(nullptr);
    button.paintEvent(nullptr);
    PaintEvent noPainter(nullptr, {0, 0, 10, 10});
    button.paintEvent(&noPainter);
    EXPECT_FALSE(button.getPressed());
}

// Both signals are emitted inside mouseReleaseEvent, ahead of pressed 0 in the sequences above.
// The handler therefore still has a step ahead when the slot deletes the button, and must not
// touch the object after that.
TEST_F(PushButtonInputTest, SlotMayDeleteTheButtonOnClickedOrToggled) {
    for (const bool onToggled : {false, true}) {
        // Created without a parent, so the delete in the slot is what frees it.
        auto* button = new KaPushButton("Close");
        button->setCheckable(onToggled);
        int calls = 0;
        const auto destroy = [&calls, button]() {
            // Counts before deleting, so no capture is read after the delete, which may destroy
            // the connected copy of this lambda.
            ++calls;
            delete button;
        };
        if (onToggled)
            KaObject::connect(button, &KaPushButton::toggled, [destroy](bool) { destroy(); });
        else
            KaObject::connect(button, &KaPushButton::clicked, destroy);
        MouseEvent press = mouse(EventType::MousePress, 5, 5);
        MouseEvent release = mouse(EventType::MouseRelease, 5, 5);
        button->mousePressEvent(&press);
        button->mouseReleaseEvent(&release);
        EXPECT_EQ(calls, 1);
        // The event lives on the test's stack, so its flag can still be read after the button is
        // gone.
        EXPECT_TRUE(release.isAccepted());
    }
}

TEST_F(PushButtonInputTest, SizeHintFollowsTextPaddingAndBorder) {
    KaPushButton button("OK");
    // font-size 14px, padding 8/14, border 1: glyph trunc(8.4) = 8.
    const KaSize hint = button.sizeHint();
    // Two glyphs of 8 make 16, the side padding of 14 twice adds 28 and the border of 1 twice adds
    // 2, which gives 46.
    EXPECT_EQ(hint.width, 2 * 8 + 28 + 2);
    // The 16 is the padding of 8 above and below and the 2 is the border again, so the height is
    // 37.
    EXPECT_EQ(hint.height, 19 + 16 + 2);
    EXPECT_EQ(button.minimumSizeHint().width, hint.width);
}

} // namespace
