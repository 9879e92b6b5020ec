/*
 * Checks how KaSpinBox keeps three things in step: the committed value, the text in its inner
 * KaLineEdit and the valueChanged signal. Typed text changes the field alone; Return, keypad Enter
 * or loss of focus turns it into a value, while Escape puts the old text back. Arrow keys and
 * arrow buttons step the value directly. The key helper passes events from the field to the box,
 * so the field should have the focus before keys are sent, as it has in these tests.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/widgets/KeyEvent.h"

#include <climits>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace spin_box_test {

using namespace kalyx::test;

namespace {

using SpinBoxTest = ControlFixture;

// Keysyms for KeyEvent. The table below uses both kReturn and kPadEnter to commit, so the two must
// behave alike.
constexpr int kUp = 0xFF52;
constexpr int kDown = 0xFF54;
constexpr int kReturn = 0xFF0D;
constexpr int kPadEnter = 0xFF8D;
constexpr int kEscape = 0xFF1B;

// A key sent to the focused inner field and, when it leaves it unaccepted, to the box.
bool key(KaSpinBox& box, int keysym, int text = 0) {
    // One event object serves both receivers, so the accepted flag left by the field decides
    // whether the box sees the key at all.
    KeyEvent event(EventType::KeyPress, keysym);
    event.text = text;
    // A text of 0 means that the key carries none, as for the arrows, Return and Escape.
    event.hasText = text != 0;
    box.lineEdit()->keyPressEvent(&event);
    if (!event.isAccepted())
        box.keyPressEvent(&event);
    return event.isAccepted();
}

// Sends the characters one at a time, so the field filters each as it arrives. The casts go
// through unsigned char because a plain char may be signed and would give a negative keysym for
// bytes above 127.
void type(KaSpinBox& box, const std::string& text) {
    for (char c : text)
        key(box, static_cast<unsigned char>(c), static_cast<unsigned char>(c));
}

TEST_F(SpinBoxTest, DefaultsAndGeometry) {
    KaSpinBox box(nullptr);
    EXPECT_EQ(box.className(), "KaSpinBox");
    EXPECT_EQ(box.upButton()->className(), "KaSpinBox::ArrowButton");
    EXPECT_EQ(box.width, 160);
    EXPECT_EQ(box.height, 34);
    EXPECT_EQ(box.lineEdit()->getText(), "0");
    EXPECT_EQ(box.lineEdit()->width, 131);
    EXPECT_EQ(box.lineEdit()->height, 32);
    // The two buttons share the 32 pixels inside the 1 pixel edges: one covers y 1 to 16, the
    // other 17 to 32. Both end at x 159, one short of the box's width.
    for (auto [button, y] : {std::pair{box.upButton(), 1}, std::pair{box.downButton(), 17}}) {
        EXPECT_EQ(button->geometry(), (KaRect{131, y, 28, 16}));
    }
}

// Sequences of keys and typed text against the value, the text and the signals.
TEST_F(SpinBoxTest, EditingSequences) {
    struct Case {
        const char* name;
        int minimum;
        int maximum;
        int start;
        std::string typed; // typed after selecting all
        int keysym;        // then this key, 0 for none
        int value;
        KaString text;
        std::vector<int> signals;
    };
    // Filtering happens while typing: "12a3" leaves "123" but the value stays 0 until a commit. A
    // number outside the range is clamped, 150 to 99, whereas text that gives no int, such as "-"
    // or eleven nines, restores the old value without a signal. "0x10" loses its x and reads as
    // decimal 010, so it gives 10.
    const std::vector<Case> cases = {
        {"up", 0, 99, 0, "", kUp, 1, "1", {1}},
        {"down at minimum", 0, 99, 0, "", kDown, 0, "0", {}},
        {"filter 12a3", 0, 999, 0, "12a3", 0, 0, "123", {}},
        {"commit 12a3", 0, 999, 0, "12a3", kReturn, 123, "123", {123}},
        {"sign dropped when non-negative", 0, 99, 0, "-5", kPadEnter, 5, "5", {5}},
        {"sign kept with negative minimum", -10, 10, 0, "-5", kReturn, -5, "-5", {-5}},
        {"trailing sign dropped", -10, 10, 0, "5-", kReturn, 5, "5", {5}},
        {"pasted double sign", -10, 10, 3, "--5", kReturn, -5, "-5", {-5}},
        {"commit over maximum", 0, 99, 0, "150", kReturn, 99, "99", {99}},
        {"lone minus restores", -10, 10, 4, "-", kReturn, 4, "4", {}},
        {"empty restores", 0, 99, 4, "", kReturn, 4, "4", {}},
        {"escape restores", 0, 99, 7, "42", kEscape, 7, "7", {}},
        {"leading zero is decimal", 0, 99, 0, "010", kReturn, 10, "10", {10}},
        {"eight with zero", 0, 99, 0, "08", kReturn, 8, "8", {8}},
        {"too long", INT_MIN, INT_MAX, 6, "99999999999", kReturn, 6, "6", {}},
        {"hex letters dropped", 0, 99, 0, "0x10", kReturn, 10, "10", {10}},
        {"underscore dropped", 0, 9999, 0, "1_000", kReturn, 1000, "1000", {1000}},
        {"up at INT_MAX", INT_MIN, INT_MAX, INT_MAX, "", kUp, INT_MAX, KaString::number(INT_MAX), {}},
        {"down at INT_MIN", INT_MIN, INT_MAX, INT_MIN, "", kDown, INT_MIN, KaString::number(INT_MIN), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KaSpinBox box(nullptr);
        box.setRange(c.minimum, c.maximum);
        box.setValue(c.start);
        box.lineEdit()->requestFocusOwnership_();
        std::vector<int> values;
        // Connected after the range and the start value are set, so the signals of that setup do
        // not enter the list.
        KaObject::connect(&box, &KaSpinBox::valueChanged, [&](int v) { values.push_back(v); });
        if (!c.typed.empty()) { // replaces the whole text
            // The whole text is selected and erased first, because typed characters would
            // otherwise be added to the start value's digits.
            box.lineEdit()->setCursorAndSelection(0, 0, box.lineEdit()->getText().size());
            KeyEvent erase(EventType::KeyPress, 0xFF08);
            box.lineEdit()->keyPressEvent(&erase);
            type(box, c.typed);
        } else if (std::string(c.name) == "empty restores") {
            box.lineEdit()->setText("");
        }
        if (c.keysym != 0) {
            // The key must be accepted even where it changes nothing, as with down at the minimum.
            EXPECT_TRUE(key(box, c.keysym));
        }
        EXPECT_EQ(box.value(), c.value);
        EXPECT_EQ(box.lineEdit()->getText(), c.text);
        EXPECT_EQ(values, c.signals);
    }
}

TEST_F(SpinBoxTest, TextChangesBeforeValueChanged) {
    KaSpinBox box(nullptr);
    std::vector<std::string> log;
    KaObject::connect(box.lineEdit(), &KaLineEdit::TextChanged, [&](const KaString& t) { log.push_back("text " + t); });
    KaObject::connect(&box, &KaSpinBox::valueChanged, [&](int v) { log.push_back("value " + std::to_string(v)); });
    // The default maximum clamps 120 to 99. The field must already show the new text when
    // valueChanged runs, so that a slot reading it does not see the old number.
    box.setValue(120);
    EXPECT_EQ(log, (std::vector<std::string>{"text 99", "value 99"}));
    log.clear();
    // setText leaves the value at 99, so the next setValue finds no change in value but must still
    // correct the text.
    box.lineEdit()->setText("5");
    box.setValue(99);
    EXPECT_EQ(log, (std::vector<std::string>{"text 5", "text 99"})) << "same value puts the text back, no signal";
    box.setValue(-3);
    EXPECT_EQ(box.value(), 0);
}

TEST_F(SpinBoxTest, RangeAndStep) {
    KaSpinBox box(nullptr);
    // The bounds are swapped to 5 and 10, and the value 0 is raised to the new minimum.
    box.setRange(10, 5);
    EXPECT_EQ(box.minimum(), 5);
    EXPECT_EQ(box.maximum(), 10);
    EXPECT_EQ(box.value(), 5);
    box.setRange(-20, 20);
    box.setValue(-5);
    EXPECT_EQ(box.lineEdit()->getText(), "-5");
    box.setSingleStep(7);
    box.lineEdit()->requestFocusOwnership_();
    // Steps from -5 by 7 to 2. The new text "2" is left fully selected, from 0 to 1, with the
    // cursor at its start.
    key(box, kUp);
    EXPECT_EQ(box.value(), 2);
    EXPECT_EQ(box.lineEdit()->selectionAnchor(), 0u);
    EXPECT_EQ(box.lineEdit()->cursorPosition(), 0u);
    EXPECT_EQ(box.lineEdit()->selectionEnd(), 1u);
    box.setRange(INT_MIN, INT_MAX);
    box.setSingleStep(INT_MAX);
    box.setValue(INT_MIN);
    // INT_MIN minus a step of INT_MAX would wrap round to 1 in 32 bits; the step has to stop at
    // the minimum instead.
    key(box, kDown);
    EXPECT_EQ(box.value(), INT_MIN);
}

TEST_F(SpinBoxTest, ArrowPressFocusesFieldAndReleaseOutsideCancels) {
    KaWidget root(nullptr);
    auto* other = new KaSpinBox(&root);
    auto* box = new KaSpinBox(&root);
    // Leaves an uncommitted 42 in the other box, whose value is still 0, so that its loss of focus
    // can be seen to commit.
    other->lineEdit()->requestFocusOwnership_();
    other->lineEdit()->setText("42");
    std::vector<int> values;
    KaObject::connect(box, &KaSpinBox::valueChanged, [&](int v) { values.push_back(v); });

    MouseEvent press = mouse(EventType::MousePress, 5, 5);
    box->upButton()->mousePressEvent(&press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_TRUE(box->upButton()->getPressed());
    EXPECT_TRUE(box->lineEdit()->getFocus());
    EXPECT_EQ(other->value(), 42) << "the field that lost focus committed";
    EXPECT_EQ(box->lineEdit()->selectionEnd(), 1u);

    // The button is 28 wide, so x 100 lies outside it. The step belongs to the release, and this
    // one ends the press without stepping.
    MouseEvent outside = mouse(EventType::MouseRelease, 100, 5);
    box->upButton()->mouseReleaseEvent(&outside);
    EXPECT_FALSE(box->upButton()->getPressed());
    EXPECT_TRUE(values.empty());

    box->upButton()->mousePressEvent(&press);
    MouseEvent inside = mouse(EventType::MouseRelease, 5, 5);
    box->upButton()->mouseReleaseEvent(&inside);
    EXPECT_TRUE(inside.isAccepted());
    EXPECT_EQ(values, std::vector<int>{1});
    MouseEvent down = mouse(EventType::MousePress, 5, 5);
    // The second box steps from 1 back to 0, so the list shows one signal for each full click.
    box->downButton()->mousePressEvent(&down);
    box->downButton()->mouseReleaseEvent(&inside);
    EXPECT_EQ(values, (std::vector<int>{1, 0}));
}

TEST_F(SpinBoxTest, ArrowColours) {
    KaSpinBox box(nullptr);
    StyleSheet sheet;
    // The second colour is malformed on purpose: it must give the caller's fallback with alpha 1,
    // not a half-read colour.
    sheet.parseStyleSheet("KaSpinBox { arrow-color: rgba(10, 20, 30, 0.5); arrow-hover-color: #xyz; }");
    float alpha = 0.0f;
    EXPECT_EQ(box.upButton()->arrowColor(&sheet, "arrow-color", {1, 2, 3}, &alpha), (KaColor{10, 20, 30}));
    EXPECT_FLOAT_EQ(alpha, 0.5f);
    // The same alpha variable still holds 0.5 from the call before, so this shows that the
    // fallback writes it as well.
    EXPECT_EQ(box.upButton()->arrowColor(&sheet, "arrow-hover-color", {1, 2, 3}, &alpha), (KaColor{1, 2, 3}));
    EXPECT_FLOAT_EQ(alpha, 1.0f);
    EXPECT_EQ(box.upButton()->arrowColor(nullptr, "arrow-color", {1, 2, 3}, &alpha), (KaColor{1, 2, 3}));
    // Built from null pointers, this button gets the fallback although the sheet does hold an
    // arrow-color rule for KaSpinBox.
    KaSpinBox::ArrowButton loose(nullptr, 0, nullptr);
    EXPECT_EQ(loose.arrowColor(&sheet, "arrow-color", {4, 5, 6}, &alpha), (KaColor{4, 5, 6}));
    EXPECT_FLOAT_EQ(alpha, 1.0f);
}

// Teardown with the field focused and a text typed: no commit, no valueChanged.
TEST_F(SpinBoxTest, DestroyedWithFocusedField) {
    // Declared outside the block because the slot refers to it while the box is being destroyed.
    // Losing the focus commits in normal use, so the destructor must not let that path send a
    // signal.
    int signals = 0;
    {
        KaSpinBox box(nullptr);
        KaObject::connect(&box, &KaSpinBox::valueChanged, [&](int) { ++signals; });
        box.lineEdit()->requestFocusOwnership_();
        type(box, "7");
    }
    EXPECT_EQ(signals, 0);
}

} // namespace

} // namespace spin_box_test
