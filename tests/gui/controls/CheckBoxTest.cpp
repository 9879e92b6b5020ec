/*
 * Pins the check box's signals, states and painting. The record helper writes each signal into a
 * text log and click sends a press and release pair, so most tests compare one expected list that
 * fixes both the content and the order of the signals. Painting is compared through the call
 * strings of a recording painter, whose numbers follow from the 200 x 28 default size. The rest
 * covers the keyboard, values outside the state enum, deletion of the box from a slot, and the
 * size hint.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/widgets/KeyEvent.h"

#include <climits>

using namespace kalyx::test;

namespace {

using CheckBoxTest = ControlFixture;
using Calls = std::vector<std::string>;

// Connects three signals by name and by key, and PressedChanged by key alone, which is why the
// pressed entries below have no n: twin. The slots hold a reference to the log, so it has to be
// alive whenever the box emits. Booleans go through std::to_string and read 1 or 0.
void record(KaCheckBox& box, std::vector<std::string>& log) {
    KaObject::connectByName<int>(&box, "stateChanged",
                                 [&log](int s) { log.push_back("n:state " + std::to_string(s)); });
    KaObject::connect(&box, &KaCheckBox::stateChanged,
                      [&log](int s) { log.push_back("k:state " + std::to_string(s)); });
    KaObject::connectByName<bool>(&box, "toggled", [&log](bool v) { log.push_back("n:toggled " + std::to_string(v)); });
    KaObject::connect(&box, &KaCheckBox::toggled, [&log](bool v) { log.push_back("k:toggled " + std::to_string(v)); });
    KaObject::connectByName<bool>(&box, "clicked", [&log](bool v) { log.push_back("n:clicked " + std::to_string(v)); });
    KaObject::connect(&box, &KaCheckBox::clicked, [&log](bool v) { log.push_back("k:clicked " + std::to_string(v)); });
    KaObject::connect(&box, &KaCheckBox::PressedChanged,
                      [&log](const bool& v) { log.push_back("k:pressed " + std::to_string(v)); });
}

// Calls the handlers directly, without event dispatch. The press is at 5,5, inside the box;
// releaseX decides whether the release still hits it.
void click(KaCheckBox& box, int releaseX = 5) {
    MouseEvent press = mouse(EventType::MousePress, 5, 5);
    MouseEvent release = mouse(EventType::MouseRelease, releaseX, 5);
    box.mousePressEvent(&press);
    box.mouseReleaseEvent(&release);
}

TEST_F(CheckBoxTest, Defaults) {
    KaCheckBox box;
    EXPECT_EQ(box.className(), "KaCheckBox");
    EXPECT_EQ(box.classHierarchy().size(), 3u);
    EXPECT_EQ(box.width, 200);
    EXPECT_EQ(box.height, 28);
    EXPECT_EQ(box.getText(), "CheckBox");
    EXPECT_EQ(box.checkState(), KaCheckBox::Unchecked);
    EXPECT_EQ(box.getCursor(), CursorType::Hand);
    EXPECT_EQ(box.getFocusPolicy(), FocusPolicyEnum::Strong);
    EXPECT_EQ(box.propertyValueType("Text"), "8KaString");
    EXPECT_EQ(box.propertyValueType("Pressed"), "b");
    EXPECT_EQ(box.propertyDeclaringClass("Pressed"), "KaCheckBox");
    // The font keeps its 10 points although the sheet's 14px is what the size hint is measured
    // with.
    EXPECT_EQ(box.getFont().pointSize, 10);
    EXPECT_EQ(box.getStyleSheet(), KaCheckBox::kDefaultStyleSheet);
}

TEST_F(CheckBoxTest, ClickSequences) {
    struct Case {
        const char* name;
        bool tristate;
        int clicks;
        int releaseX;
        Calls expected;
    };
    // Pressed is cleared before the state changes, and clicked comes last with the new checked
    // value. In tristate mode the first click goes from 0 to 1: the state signal goes out, but a
    // partial mark does not count as checked, so there is no toggled and clicked carries 0. The
    // release at x 200 is the first pixel outside a box 200 wide, and it leaves the state alone.
    const std::vector<Case> cases = {
        {"two-state click",
         false,
         1,
         5,
         {"k:pressed 1", "k:pressed 0", "n:state 2", "k:state 2", "n:toggled 1", "k:toggled 1", "n:clicked 1",
          "k:clicked 1"}},
        {"two-state twice",
         false,
         2,
         5,
         {"k:pressed 1", "k:pressed 0", "n:state 2", "k:state 2", "n:toggled 1", "k:toggled 1", "n:clicked 1",
          "k:clicked 1", "k:pressed 1", "k:pressed 0", "n:state 0", "k:state 0", "n:toggled 0", "k:toggled 0",
          "n:clicked 0", "k:clicked 0"}},
        {"tristate 1, 2, 0", true, 3, 5, {"k:pressed 1", "k:pressed 0", "n:state 1",   "k:state 1",   "n:clicked 0",
                                          "k:clicked 0", "k:pressed 1", "k:pressed 0", "n:state 2",   "k:state 2",
                                          "n:toggled 1", "k:toggled 1", "n:clicked 1", "k:clicked 1", "k:pressed 1",
                                          "k:pressed 0", "n:state 0",   "k:state 0",   "n:toggled 0", "k:toggled 0",
                                          "n:clicked 0", "k:clicked 0"}},
        {"release outside", false, 1, 200, {"k:pressed 1", "k:pressed 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KaCheckBox box;
        box.setTristate(c.tristate);
        std::vector<std::string> log;
        record(box, log);
        for (int i = 0; i < c.clicks; ++i)
            click(box, c.releaseX);
        EXPECT_EQ(log, c.expected);
    }
}

// Space toggles the box as a click does (without the pressed state); with Ctrl, on a
// disabled box, or any other key nothing happens and the key travels on. A box with the
// focus draws its indicator's border in the focus colour.
TEST_F(CheckBoxTest, SpaceTogglesAndTheFocusShows) {
    struct Case {
        const char* name;
        int key;
        bool ctrl;
        bool enabled;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"space",
         0x20,
         false,
         true,
         {"n:state 2", "k:state 2", "n:toggled 1", "k:toggled 1", "n:clicked 1", "k:clicked 1"}},
        {"ctrl+space", 0x20, true, true, {}},
        {"disabled", 0x20, false, false, {}},
        {"return", 0xFF0D, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KaCheckBox box;
        box.setEnable(c.enabled);
        std::vector<std::string> log;
        record(box, log);
        KeyEvent key(EventType::KeyPress, c.key);
        key.ctrl = c.ctrl;
        box.keyPressEvent(&key);
        EXPECT_EQ(log, c.expected);
        // The key is accepted exactly when it toggled the box; otherwise it stays free for other
        // handlers.
        EXPECT_EQ(key.isAccepted(), !c.expected.empty());
    }
    KaCheckBox box;
    box.resize(20, 28);
    box.requestFocusOwnership_();
    ASSERT_TRUE(box.getFocus());
    // The 18 pixel indicator is centred in the height of 28, hence y = (28 - 18) / 2 = 5. Focus
    // also doubles the border width from 1 to 2.
    EXPECT_EQ(paintCalls(box).front(), "fillRoundedRect 0,5,18,18 r4 #255.255.255 #59.130.246 2");
}

TEST_F(CheckBoxTest, OutOfRangeStatesActAsUnchecked) {
    for (const int bad : {5, -1, INT_MIN, INT_MAX}) {
        KaCheckBox box;
        box.setCheckState(KaCheckBox::Checked);
        std::vector<std::string> log;
        record(box, log);
        box.setCheckState(static_cast<KaCheckBox::CheckState>(bad));
        EXPECT_EQ(box.checkState(), KaCheckBox::Unchecked) << bad;
        // The signal carries 0 and not the bad number, so the value is normalised before it is
        // stored and sent.
        EXPECT_EQ(log, (Calls{"n:state 0", "k:state 0", "n:toggled 0", "k:toggled 0"})) << bad;
        log.clear();
        // The second call is silent because the normalised value equals the stored Unchecked;
        // comparing the raw number would signal again.
        box.setCheckState(static_cast<KaCheckBox::CheckState>(bad));
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(CheckBoxTest, PartialTransitionsDoNotToggle) {
    KaCheckBox box;
    std::vector<std::string> log;
    record(box, log);
    // The path is 0, 1, 2, 1, 0. Each step reports its state, while toggled goes out just where
    // Checked is entered or left, at 1 to 2 and 2 to 1.
    box.setCheckState(KaCheckBox::PartiallyChecked);
    box.setCheckState(KaCheckBox::Checked);
    box.setCheckState(KaCheckBox::PartiallyChecked);
    box.setCheckState(KaCheckBox::Unchecked);
    EXPECT_EQ(log, (Calls{"n:state 1", "k:state 1", "n:state 2", "k:state 2", "n:toggled 1", "k:toggled 1", "n:state 1",
                          "k:state 1", "n:toggled 0", "k:toggled 0", "n:state 0", "k:state 0"}));
}

TEST_F(CheckBoxTest, PaintsTheSquareMarkAndCaption) {
    struct Case {
        int boxSize;
        KaCheckBox::CheckState state;
        Calls expected;
    };
    // The requested sizes 40 and 5 are drawn as 28 and 12. Corner radii fit a quarter of the side,
    // 28 / 4 = 7 and 12 / 4 = 3, and the mark is inset by 2, so it is 24 or 8 wide. The caption
    // starts 10 after the square and takes the rest: 28 + 10 = 38 leaves 200 - 38 = 162, and 12 +
    // 10 = 22 leaves 178.
    const std::vector<Case> cases = {
        {40,
         KaCheckBox::Checked,
         {"fillRoundedRect 0,0,28,28 r7 #255.255.255 #160.160.160 1",
          "fillRoundedRect 2,2,24,24 r6 #0.120.215 #0.120.215 0", "drawLine 7,14-13,21 #255.255.255 2",
          "drawLine 13,21-21,7 #255.255.255 2", "drawText 38,0,162,28 'CheckBox' 36 #30.30.30"}},
        {5,
         KaCheckBox::PartiallyChecked,
         {"fillRoundedRect 0,8,12,12 r3 #255.255.255 #160.160.160 1",
          "fillRoundedRect 2,12,8,3 r1 #0.120.215 #0.120.215 0", "drawText 22,0,178,28 'CheckBox' 36 #30.30.30"}},
    };
    for (const Case& c : cases) {
        KaCheckBox box;
        box.setBoxSize(c.boxSize);
        box.setCheckState(c.state);
        EXPECT_EQ(paintCalls(box), c.expected) << c.boxSize;
    }
}

TEST_F(CheckBoxTest, DisabledDarkBoxAndTransparentFill) {
    KaCheckBox box;
    box.resize(20, 28);
    box.setStyleSheet("KaCheckBox { background-color-unchecked: rgba(0,0,0,0); }");
    Calls calls = paintCalls(box);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "fillRoundedRect 0,5,18,18 r4 #0.0.0 #160.160.160 1");
    // The caption would start at 18 + 10 = 28, beyond the width of 20, so its width is held at 0
    // instead of turning negative.
    EXPECT_EQ(calls[1], "drawText 28,0,0,28 'CheckBox' 36 #30.30.30");
    box.setEnable(false);
    calls = paintCalls(box);
    // The transparent fill is treated as dark here, which selects the dark set of disabled
    // colours.
    EXPECT_EQ(calls[0], "fillRoundedRect 0,5,18,18 r4 #50.50.50 #55.55.55 1");
    EXPECT_EQ(calls[1], "drawText 28,0,0,28 'CheckBox' 36 #150.150.150");
}

TEST_F(CheckBoxTest, SlotMayDeleteTheBoxOnToggled) {
    auto* box = new KaCheckBox;
    int calls = 0;
    // toggled is sent between stateChanged and clicked, so the box dies in the middle of its own
    // release handler. The handler must not touch the box or send clicked afterwards. The slot
    // counts first and reads no capture after the delete.
    KaObject::connect(box, &KaCheckBox::toggled, [&calls, box](bool) {
        ++calls;
        delete box;
    });
    click(*box);
    EXPECT_EQ(calls, 1);
}

TEST_F(CheckBoxTest, SizeHint) {
    KaCheckBox box;
    // font-size 14px from its sheet: glyph 8, height trunc(19.6) = 19.
    EXPECT_EQ(box.sizeHint().width, 18 + 10 + 8 * 8);
    EXPECT_EQ(box.sizeHint().height, 19);
    box.setText("");
    EXPECT_EQ(box.minimumSizeHint().width, 18 + 10 + 8 * 8);
    box.setBoxSize(INT_MIN);
    // The smallest indicator is 12, so the hint drops by 6 to 86.
    EXPECT_EQ(box.sizeHint().width, 12 + 10 + 8 * 8);
}

} // namespace
