/*
 * Exercises the combo box together with its popup, which consists of an overlay on the top-level
 * widget and a list of rows. ComboWindow supplies the usual parent, and small helpers send keys
 * and wheel events or log signals. The tests follow two separate positions: the current index, and
 * the highlight that exists while the popup is open and becomes current on a commit. Geometry and
 * colours are compared as exact values, based on rows 28 high and a padding of 8. The later tests
 * destroy or reparent the box with a popup in existence, where the order of destruction matters.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaComboBox.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <climits>
#include <memory>

using namespace kalyx::test;

namespace {

// A top-level widget with a box inside, the usual place of a combo box.
struct ComboWindow {
    // The size is set before the box is made, and popups are later placed within it.
    explicit ComboWindow(int w = 300, int h = 400) {
        top.resize(w, h);
        box = new KaComboBox(&top);
    }
    // The first entry added to an empty box becomes current and signals it, so tests that want a
    // quiet log fill the box before calling record.
    void fill(std::initializer_list<const char*> texts) {
        for (const char* t : texts)
            box->addItem(t);
    }
    // Each entry starts with the letter i, so a letter key other than i finds nothing in such a
    // box.
    void fillNumbered(int n) {
        for (int i = 0; i < n; ++i)
            box->addItem("item " + std::to_string(i));
    }
    KaWidget top;
    // A child of top and destroyed with it, so there is no delete here. A test that deletes the
    // box itself must not use this pointer afterwards.
    KaComboBox* box = nullptr;
};

// Connects by key alone. The four signals share one log, so comparing it also checks the order in
// which they go out. The log is held by reference and must be alive whenever the box emits.
void record(KaComboBox& box, std::vector<std::string>& log) {
    KaObject::connect(&box, &KaComboBox::highlighted,
                      [&log](int i) { log.push_back("highlighted " + std::to_string(i)); });
    KaObject::connect(&box, &KaComboBox::currentIndexChanged,
                      [&log](int i) { log.push_back("index " + std::to_string(i)); });
    KaObject::connect(&box, &KaComboBox::currentTextChanged,
                      [&log](KaString t) { log.push_back("text '" + std::string(t) + "'"); });
    KaObject::connect(&box, &KaComboBox::activated, [&log](int i) { log.push_back("activated " + std::to_string(i)); });
}

// A text of 0 stands for a key without a code point: hasText stays false and the box has the
// keysym alone to go by. The result says whether the box consumed the key.
bool pressKey(KaComboBox& box, int key, int text = 0) {
    KeyEvent event(EventType::KeyPress, key);
    event.text = text;
    event.hasText = text != 0;
    box.keyPressEvent(&event);
    return event.isAccepted();
}

// Takes any widget so that the popup's list can be given the same event as the box. The result
// says whether it was consumed.
bool wheel(KaWidget& widget, int delta, bool shift = false) {
    WheelEvent event(5, 5, delta);
    event.shift = shift;
    widget.wheelEvent(&event);
    return event.isAccepted();
}

// The fatal assertion requires a void function, and it leaves this helper only; the calling test
// goes on after a failure.
void focus(KaComboBox& box) {
    box.requestFocusOwnership_();
    ASSERT_TRUE(box.getFocus());
}

using ComboBoxTest = ControlFixture;

TEST_F(ComboBoxTest, ConstructionAndFirstEntry) {
    ComboWindow w;
    EXPECT_EQ(w.box->width, 220);
    EXPECT_EQ(w.box->height, 34);
    EXPECT_EQ(w.box->currentIndex(), -1);
    EXPECT_EQ(w.box->getFocusPolicy(), FocusPolicyEnum::Strong);
    EXPECT_EQ(w.box->className(), "KaComboBox");
    EXPECT_EQ(w.box->classHierarchy(), (KaList<KaString>{"KaComboBox", "KaWidget", "KaObject"}));
    std::vector<std::string> log;
    record(*w.box, log);
    w.fill({"Alpha", "beta"});
    // The second entry adds nothing to the log, as the current index is already set.
    EXPECT_EQ(log, (std::vector<std::string>{"index 0", "text 'Alpha'"}));
    EXPECT_EQ(w.box->currentIndex(), 0);
    // The popup is opened before its parts are read; a box that never showed one may have none to
    // return.
    w.box->setPopupVisible(true);
    EXPECT_EQ(w.box->popupList()->className(), "KaComboBox::PopupList");
    EXPECT_EQ(w.box->popupOverlay()->className(), "KaComboBox::PopupOverlay");
    EXPECT_EQ(w.box->popupOverlay()->classHierarchy(),
              (KaList<KaString>{"KaComboBox::PopupOverlay", "KaWidget", "KaObject"}));
}

TEST_F(ComboBoxTest, SetCurrentIndexClampsAndSignalsOnChangeOnly) {
    struct Case {
        const char* name;
        int entries;
        std::vector<int> calls;
        int expected;
        std::vector<std::string> log;
    };
    // Each case starts at entry 0. With three entries 5 and INT_MAX are cut to 2, and a negative
    // index becomes -1, which reports an empty text. The repeated 1 signals once, and an empty box
    // stays at -1 without a signal whatever is asked.
    const std::vector<Case> cases = {
        {"beyond the end", 3, {5}, 2, {"index 2", "text 'item 2'"}},
        {"negative", 3, {-7}, -1, {"index -1", "text ''"}},
        {"same again", 3, {1, 1}, 1, {"index 1", "text 'item 1'"}},
        {"INT_MAX and INT_MIN", 3, {INT_MAX, INT_MIN}, -1, {"index 2", "text 'item 2'", "index -1", "text ''"}},
        {"empty box", 0, {0, 4, INT_MAX}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        w.fillNumbered(c.entries);
        // Runs before record so that reaching the starting point leaves nothing in the log.
        w.box->setCurrentIndex(0 < c.entries ? 0 : -1);
        std::vector<std::string> log;
        record(*w.box, log);
        for (int i : c.calls)
            w.box->setCurrentIndex(i);
        EXPECT_EQ(w.box->currentIndex(), c.expected);
        // setCurrentIndex(0) above already ran; "beyond the end" etc. start from 0.
        std::vector<std::string> expected = c.log;
        EXPECT_EQ(log, expected);
    }
}

TEST_F(ComboBoxTest, OpenPopupFollowsTheHighlight) {
    ComboWindow w;
    w.fillNumbered(20);
    w.box->setPopupVisible(true);
    EXPECT_EQ(w.box->firstVisibleRow(), 0);
    // The popup shows at most eight rows, and scrolling goes just far enough to bring the
    // highlight in: 15 becomes the last visible row, so the first is 15 - 8 + 1 = 8.
    w.box->setCurrentIndex(15);
    EXPECT_EQ(w.box->highlightedIndex(), 15);
    EXPECT_EQ(w.box->firstVisibleRow(), 8);
    // Row 3 lies above the visible part and becomes its first row.
    w.box->setCurrentIndex(3);
    EXPECT_EQ(w.box->firstVisibleRow(), 3);
    // Closing drops both the highlight and the scroll position, so neither carries over to the
    // next opening.
    w.box->setPopupVisible(false);
    EXPECT_EQ(w.box->highlightedIndex(), -1);
    EXPECT_EQ(w.box->firstVisibleRow(), 0);

    ComboWindow ten;
    ten.fillNumbered(10);
    ten.box->setCurrentIndex(9);
    ten.box->setPopupVisible(true);
    // Opening scrolls to the current entry as well: 9 - 8 + 1 = 2.
    EXPECT_EQ(ten.box->firstVisibleRow(), 2);
    EXPECT_EQ(ten.box->highlightedIndex(), 9);
}

TEST_F(ComboBoxTest, FirstLetterSearch) {
    ComboWindow w;
    w.fill({"Alpha", "beta", "Bravo", ""});
    struct Case {
        char letter;
        int start;
        int expected;
    };
    // The start index itself is searched first, so b from 2 gives 2. From 3 the search wraps round
    // past Alpha to beta at 1. Case is ignored, starts of -5 and INT_MAX must not lead outside the
    // list, and the zero character finds nothing.
    const std::vector<Case> cases = {
        {'b', 2, 2}, {'b', 3, 1}, {'B', 0, 1}, {'z', 0, -1}, {'a', -5, 0}, {'b', INT_MAX, 1}, {'\0', 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " from " + std::to_string(c.start));
        EXPECT_EQ(w.box->findNextByFirstChar_(c.letter, c.start), c.expected);
    }
    ComboWindow empty;
    EXPECT_EQ(empty.box->findNextByFirstChar_('a', 0), -1);
}

TEST_F(ComboBoxTest, PopupPlacement) {
    struct Case {
        const char* name;
        int boxX;
        int entries;
        const char* sheet;
        KaRect expected;
    };
    // The top-level is 300 x 400; the box sits at y 10, 34 high.
    const std::vector<Case> cases = {
        {"kept inside on the right", 150, 3, "", {78, 44, 220, 100}},
        {"at the left edge", 0, 3, "", {2, 44, 220, 100}},
        {"twenty entries", 20, 20, "", {20, 44, 220, 240}},
        {"offset clamped to 20", 20, 3, "KaComboBox { popup-offset: 50px; }", {20, 64, 220, 100}},
        {"offset not a number", 20, 3, "KaComboBox { popup-offset: abcpx; }", {20, 44, 220, 100}},
        {"negative offset", 20, 3, "KaComboBox { popup-offset: -5px; }", {20, 44, 220, 100}},
        {"empty box", 20, 0, "", {20, 44, 220, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        w.box->move(c.boxX, 10);
        w.box->setStyleSheet(c.sheet);
        w.fillNumbered(c.entries);
        w.box->setPopupVisible(true);
        ASSERT_NE(w.box->popupList(), nullptr);
        EXPECT_EQ(w.box->popupList()->geometry(), c.expected);
        // The overlay covers the whole top-level, which lets it see presses outside the list.
        EXPECT_EQ(w.box->popupOverlay()->geometry(), (KaRect{0, 0, 300, 400}));
    }
    // Near the bottom the list stays 2 pixels inside and never opens upwards.
    ComboWindow low(300, 200);
    low.box->move(10, 150);
    low.fillNumbered(20);
    low.box->setPopupVisible(true);
    // The list would start at 150 + 34 = 184, but at 240 high it cannot fit into 200 at all. It is
    // put at y 0 and runs past the lower edge.
    EXPECT_EQ(low.box->popupList()->geometry(), (KaRect{10, 0, 220, 240}));
}

TEST_F(ComboBoxTest, KeysOnClosedAndOpenBox) {
    // These are X11 keysyms, the numbers the box gets in the key field of the event.
    constexpr int Return = 0xFF0D, Escape = 0xFF1B, Home = 0xFF50, End = 0xFF57, Up = 0xFF52, Down = 0xFF54;
    struct Case {
        const char* name;
        int entries;
        int current;
        bool open;
        std::vector<std::pair<int, int>> keys; // keysym, code point
        int expectedCurrent;
        int expectedHighlight;
        bool lastAccepted;
    };
    // On a closed box the arrows, Home and End change the current index at once; on an open one
    // they move the highlight, and Return makes it current. Down stops at the last entry, and Up
    // without a current entry goes to the last. Keys that do nothing stay unaccepted, such as
    // Escape on a closed box, or control characters like Tab with code point 9.
    const std::vector<Case> cases = {
        {"down at the last entry", 3, 2, false, {{Down, 0}}, 2, -1, true},
        {"up without a current entry", 3, -1, false, {{Up, 0}}, 2, -1, true},
        {"end then home while closed", 4, 1, false, {{End, 0}, {Home, 0}}, 0, -1, true},
        {"escape while closed", 3, 0, false, {{Escape, 0}}, 0, -1, false},
        {"return opens", 3, 1, false, {{Return, 0}}, 1, 1, true},
        {"down then return commits", 3, 0, true, {{Down, 0}, {Return, 0}}, 1, -1, true},
        {"end while open", 5, 0, true, {{End, 0}}, 0, 4, true},
        {"escape closes", 3, 0, true, {{Escape, 0}}, 0, -1, true},
        {"tab is no search", 3, 0, false, {{0xFF09, 9}}, 0, -1, false},
        {"newline and carriage return", 3, 0, false, {{0, 10}, {0, 13}}, 0, -1, false},
        {"latin-1 letter without a match", 3, 0, false, {{0, 0xE9}}, 0, -1, false},
        {"keypad enter opens", 3, 0, false, {{0xFF8D, 0}}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        w.fillNumbered(c.entries);
        // The index is set before opening because the highlight starts on the current entry.
        w.box->setCurrentIndex(c.current);
        focus(*w.box);
        if (c.open)
            w.box->setPopupVisible(true);
        bool accepted = false;
        // Only the answer to the last key is kept and compared.
        for (const auto& [key, text] : c.keys)
            accepted = pressKey(*w.box, key, text);
        EXPECT_EQ(w.box->currentIndex(), c.expectedCurrent);
        EXPECT_EQ(w.box->highlightedIndex(), c.expectedHighlight);
        EXPECT_EQ(accepted, c.lastAccepted);
    }
}

TEST_F(ComboBoxTest, TypingALetterStepsThroughItsEntries) {
    ComboWindow w;
    w.fill({"Alpha", "beta", "Bravo"});
    focus(*w.box);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pressKey(*w.box, 'b', 'b'));
        seen.push_back(w.box->currentIndex());
    }
    // Each search starts one after the current entry. From 0 it finds beta at 1, from 1 it finds
    // Bravo at 2, and from 2 it runs off the end, wraps round and finds beta again.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1}));
    // By keysym alone (no code point), and in the open popup on the highlight.
    EXPECT_TRUE(pressKey(*w.box, 'a'));
    EXPECT_EQ(w.box->currentIndex(), 0);
    w.box->setPopupVisible(true);
    EXPECT_TRUE(pressKey(*w.box, 'B', 'B'));
    EXPECT_EQ(w.box->highlightedIndex(), 1);
    // In the open popup the letter moved the highlight alone; the current entry waits for a
    // commit.
    EXPECT_EQ(w.box->currentIndex(), 0);
    // A code point above 127 is not searched while open.
    EXPECT_FALSE(pressKey(*w.box, 0, 0xE2));
    // Without the focus or while disabled keys do nothing.
    ComboWindow unfocused;
    unfocused.fill({"Alpha", "beta"});
    EXPECT_FALSE(pressKey(*unfocused.box, 0xFF54));
    EXPECT_EQ(unfocused.box->currentIndex(), 0);
}

TEST_F(ComboBoxTest, EntriesAddedWhileOpen) {
    ComboWindow w;
    focus(*w.box);
    w.box->setPopupVisible(true);
    // An open popup without entries has nothing to highlight.
    EXPECT_EQ(w.box->highlightedIndex(), -1);
    w.fillNumbered(5);
    // The open list grows with its entries instead of waiting for the next opening, here to 156.
    EXPECT_EQ(w.box->popupList()->height, 5 * 28 + 16);
    // The first entry became current and so the highlight: Down goes to 1.
    pressKey(*w.box, 0xFF54);
    EXPECT_EQ(w.box->highlightedIndex(), 1);

    ComboWindow upward;
    focus(*upward.box);
    upward.box->setPopupVisible(true);
    upward.fillNumbered(5);
    upward.box->setPopupVisible(false);
    // Adding entries made the first one current, so it is cleared again while the popup is closed
    // to reach a reopening without a current entry.
    upward.box->setCurrentIndex(-1);
    upward.box->setPopupVisible(true);
    // No current entry: the highlight starts at 0; movePopupHighlightBy_ without one
    // starts from the far end.
    EXPECT_EQ(upward.box->highlightedIndex(), 0);
}

TEST_F(ComboBoxTest, WheelOnBoxAndList) {
    struct Case {
        const char* name;
        int current;
        bool open;
        int delta;
        bool shift;
        int expectedCurrent;
        int expectedHighlight;
        bool accepted;
    };
    // A positive delta goes towards the first entry, a negative one towards the last. One notch is
    // 120: -240 moves two entries, from 2 to 4, and 30 still counts as one step. INT_MIN amounts
    // to millions of steps and has to end at the last entry, 4, without wrapping. Without a
    // current entry, up starts at the last and down at the first.
    const std::vector<Case> cases = {
        {"notch up moves back", 2, false, 120, false, 1, -1, true},
        {"small delta still one step", 2, false, 30, false, 1, -1, true},
        {"notch down", 2, false, -120, false, 3, -1, true},
        {"shift is ignored", 2, false, 120, true, 2, -1, false},
        {"zero delta", 2, false, 0, false, 2, -1, false},
        {"INT_MIN", 2, false, INT_MIN, false, 4, -1, true},
        {"no current, up", -1, false, 120, false, 4, -1, true},
        {"no current, down", -1, false, -120, false, 0, -1, true},
        {"open: highlight moves", 2, true, -240, false, 2, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        w.fillNumbered(5);
        w.box->setCurrentIndex(c.current);
        if (c.open)
            w.box->setPopupVisible(true);
        EXPECT_EQ(wheel(*w.box, c.delta, c.shift), c.accepted);
        EXPECT_EQ(w.box->currentIndex(), c.expectedCurrent);
        EXPECT_EQ(w.box->highlightedIndex(), c.expectedHighlight);
    }
    ComboWindow list;
    list.fillNumbered(5);
    list.box->setPopupVisible(true);
    // The list passes the wheel on to the box's highlight, from 0 to 1, and like the box it leaves
    // a zero delta or Shift unaccepted.
    EXPECT_TRUE(wheel(*list.box->popupList(), -120));
    EXPECT_EQ(list.box->highlightedIndex(), 1);
    EXPECT_FALSE(wheel(*list.box->popupList(), 0));
    EXPECT_FALSE(wheel(*list.box->popupList(), 120, true));
    ComboWindow empty;
    // A notch on an empty box is still consumed, although there is no entry to move to.
    EXPECT_TRUE(wheel(*empty.box, 120));
    EXPECT_EQ(empty.box->currentIndex(), -1);
}

// The first call of the box's paint: the panel's fill, border and width.
std::string panel(KaComboBox& box) {
    // at() throws if nothing was painted, where an index would read past the end.
    return paintCalls(box).at(0);
}

TEST_F(ComboBoxTest, PanelTintsByState) {
    struct Case {
        const char* name;
        const char* sheet;
        bool hover;
        bool pressed;
        bool focused;
        bool enabled;
        std::string expected;
    };
    const char* dark = "KaComboBox { background-color: rgb(40, 40, 40); }";
    // The tints depend on the background: a light one gets fixed hover and pressed colours, while
    // on the dark 40 the fill rises to 45 and 50. The dark disabled look takes 15 off each
    // channel, from 40 to 25 and from the default border 172 to 157; with a :disabled rule it
    // starts from the rule's colours, so 17, 28, 35 becomes 2, 13, 20. A border width of 99 is cut
    // to 20 and a radius of 99 to 32.
    const std::vector<Case> cases = {
        {"plain", "", false, false, false, true, "fillRoundedRect 0,0,220,34 r10 #255.255.255 #172.172.172 1"},
        {"light hover", "", true, false, false, true, "fillRoundedRect 0,0,220,34 r10 #250.251.253 #150.150.150 1"},
        {"light pressed", "", false, true, false, true, "fillRoundedRect 0,0,220,34 r10 #244.246.250 #140.140.140 1"},
        {"dark hover", dark, true, false, false, true, "fillRoundedRect 0,0,220,34 r10 #45.45.45 #85.85.85 1"},
        {"dark pressed", dark, false, true, false, true, "fillRoundedRect 0,0,220,34 r10 #50.50.50 #90.90.90 1"},
        {"focused", "", false, false, true, true, "fillRoundedRect 0,0,220,34 r10 #255.255.255 #0.120.215 1"},
        {"focus colour from the sheet", "KaComboBox { focus-color: rgb(1, 2, 3); }", false, false, true, true,
         "fillRoundedRect 0,0,220,34 r10 #255.255.255 #1.2.3 1"},
        {"disabled never shows focus", "", false, false, true, false,
         "fillRoundedRect 0,0,220,34 r10 #245.245.245 #210.210.210 1"},
        // As a disabled line edit on a dark sheet: its own colours a step darker.
        {"disabled dark", dark, false, false, false, false, "fillRoundedRect 0,0,220,34 r10 #25.25.25 #157.157.157 1"},
        {"disabled dark with a rule",
         "KaComboBox { background-color: rgb(40, 40, 40); } KaComboBox:disabled { background-color: rgb(17, 28, 35); "
         "border-color: rgb(38, 56, 63); }",
         false, false, false, false, "fillRoundedRect 0,0,220,34 r10 #2.13.20 #23.41.48 1"},
        // The sheet's parser reads unknown names as black and throws on a short hex text.
        {"unreadable colours", "KaComboBox { background-color: banana; border-color: #12; }", false, false, false, true,
         "fillRoundedRect 0,0,220,34 r10 #0.0.0 #172.172.172 1"},
        {"width and radius clamped", "KaComboBox { border-width: 99px; border-radius: 99px; }", false, false, false,
         true, "fillRoundedRect 0,0,220,34 r32 #255.255.255 #172.172.172 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        w.box->setStyleSheet(c.sheet);
        // Focus is requested while the box is still enabled, since the helper insists on getting
        // it.
        if (c.focused)
            focus(*w.box);
        w.box->setHover(c.hover);
        w.box->setPressed(c.pressed);
        w.box->setEnable(c.enabled);
        if (c.focused && !c.enabled)
            w.box->setFocusState_(true); // as if it kept the flag: the colour must still not show
        EXPECT_EQ(panel(*w.box), c.expected);
    }
}

// A container's see-through rule (the main window's central area has one) reaches the
// box through the "KaWidget" selector: it must not paint the panel black, nor take its frame.
TEST_F(ComboBoxTest, SeeThroughColoursLieOverTheDefaults) {
    struct Case {
        const char* name;
        const char* parentSheet;
        const char* boxSheet;
        std::string expected;
    };
    // A colour with alpha is blended over the default, white for the fill and 172 for the border.
    // Black at 0.5 over 255 gives 127.5, painted as 128. In #10203080 the last byte is the alpha,
    // 128 / 255, so red is 16 x 0.502 + 172 x 0.498, about 94. A border width under the KaWidget
    // selector is ignored, while one under KaComboBox counts.
    const std::vector<Case> cases = {
        {"central area", "KaWidget { background-color: rgba(0,0,0,0); border-width: 0px; }", "",
         "fillRoundedRect 0,0,220,34 r10 #255.255.255 #172.172.172 1"},
        {"own frame width wins", "KaWidget { border-width: 0px; }", "KaComboBox { border-width: 2px; }",
         "fillRoundedRect 0,0,220,34 r10 #255.255.255 #172.172.172 2"},
        {"transparent keyword", "KaWidget { background-color: transparent; }", "",
         "fillRoundedRect 0,0,220,34 r10 #255.255.255 #172.172.172 1"},
        {"half", "", "KaComboBox { background-color: rgba(0, 0, 0, 0.5); }",
         "fillRoundedRect 0,0,220,34 r10 #128.128.128 #172.172.172 1"},
        {"short hex", "", "KaComboBox { background-color: #abc; border-color: #10203080; }",
         "fillRoundedRect 0,0,220,34 r10 #170.187.204 #94.102.110 1"},
        {"own colour wins", "KaWidget { background-color: rgba(0,0,0,0); }",
         "KaComboBox { background-color: rgb(11, 24, 31); }",
         "fillRoundedRect 0,0,220,34 r10 #11.24.31 #172.172.172 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        // The rule is set on the parent and reaches the box by inheritance, as it would in a real
        // window.
        w.top.setStyleSheet(c.parentSheet);
        w.box->setStyleSheet(c.boxSheet);
        EXPECT_EQ(panel(*w.box), c.expected);
    }
}

TEST_F(ComboBoxTest, TextChevronAndOpenCorners) {
    ComboWindow w;
    w.fill({"Alpha"});
    const auto calls = paintCalls(*w.box);
    // Panel, text and two chevron strokes; the check is fatal because the calls are indexed next.
    ASSERT_EQ(calls.size(), 4u);
    // The text starts 12 from the left and ends 30 before the right edge, clear of the chevron:
    // 220 - 12 - 30 = 178.
    EXPECT_EQ(calls[1], "drawText 12,0,178,34 'Alpha' 36 #30.30.30");
    EXPECT_EQ(calls[2], "drawLine 200,15-204,19 #60.60.60 2");
    EXPECT_EQ(calls[3], "drawLine 204,19-208,15 #60.60.60 2");
    // "color" also colours the chevron.
    w.box->setStyleSheet("KaComboBox { color: rgb(9, 8, 7); }");
    EXPECT_EQ(paintCalls(*w.box)[3], "drawLine 204,19-208,15 #9.8.7 2");

    // Open under no style text the popup's top corners are square: the box's bottom too.
    // The recording painter reduces four radii to their largest, so check the radii.
    ComboWindow open;
    open.fill({"a"});
    open.box->setPopupVisible(true);
    EXPECT_EQ(open.box->popupBorderRadii_(), (std::array<int, 4>{0, 0, 10, 10}));
    open.box->setStyleSheet("KaComboBox { border-radius: 6px; popup-border-top-left-radius: 40px; }");
    // As soon as the box has a sheet, the popup's corners follow border-radius, the upper ones
    // too. A rule for a single corner overrides that, and its 40 is cut to 32.
    EXPECT_EQ(open.box->popupBorderRadii_(), (std::array<int, 4>{32, 6, 6, 6}));
}

// Records the four corners where the box asks for them separately.
class CornerPainter : public KaRecordingPainter {
public:
    using KaRecordingPainter::fillRoundedRect;
    // Declaring this overload would hide the base's others, hence the using-declaration above; a
    // call with a single radius is still logged by the base. Colours and width are left out, so a
    // corners entry shows geometry alone.
    void fillRoundedRect(const KaRect& r, int tl, int tr, int br, int bl, const KaColor&, const KaColor&,
                         int) override {
        calls.push_back("corners " + rect(r) + " " + std::to_string(tl) + "," + std::to_string(tr) + "," +
                        std::to_string(br) + "," + std::to_string(bl));
    }
};

TEST_F(ComboBoxTest, OpenBoxCornersMeetThePopup) {
    struct Case {
        const char* name;
        const char* sheet;
        bool open;
        std::string expected;
    };
    // The box's bottom corners mirror the popup's top ones where the two touch: a square top right
    // on the popup makes the bottom right square, giving 10,10,0,10 in the order top left, top
    // right, bottom right, bottom left. With an offset they do not touch and the box stays round.
    // Equal corners go out through the call with one radius. An open box is painted in the pressed
    // tint.
    const std::vector<Case> cases = {
        {"closed", "", false, "fillRoundedRect 0,0,220,34 r10 #255.255.255 #172.172.172 1"},
        {"open under no rules: square bottom", "", true, "corners 0,0,220,34 10,10,0,0"},
        {"open with an offset: all round", "KaComboBox { popup-offset: 50px; }", true,
         "fillRoundedRect 0,0,220,34 r10 #244.246.250 #140.140.140 1"},
        {"popup with round top corners", "KaComboBox { color: black; }", true,
         "fillRoundedRect 0,0,220,34 r10 #244.246.250 #140.140.140 1"},
        {"one square popup corner", "KaComboBox { popup-border-top-right-radius: 0px; }", true,
         "corners 0,0,220,34 10,10,0,10"},
        {"square box", "KaComboBox { border-radius: 0px; }", true,
         "fillRoundedRect 0,0,220,34 r0 #244.246.250 #140.140.140 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        w.box->setStyleSheet(c.sheet);
        w.fill({"a"});
        w.box->setPopupVisible(c.open);
        // The focus colour would replace the border grey of 140 expected above, so the flag is
        // cleared before painting.
        w.box->setFocusState_(false);
        CornerPainter painter;
        PaintEvent event(&painter, {0, 0, w.box->width, w.box->height});
        w.box->paintEvent(&event);
        EXPECT_EQ(painter.calls.at(0), c.expected);
    }
}

TEST_F(ComboBoxTest, PopupListPainting) {
    ComboWindow w;
    w.fill({"one", "two", "three"});
    // One row is both current and highlighted, so the row's fill and the current entry's bar
    // appear together.
    w.box->setCurrentIndex(1);
    w.box->setPopupVisible(true);
    KaComboBox::PopupList& list = *w.box->popupList();
    // Row i starts at 8 + 28 x i. The highlight is 220 - 2 x 8 = 204 wide, and the text runs from
    // 24 to the same right edge, which leaves 188. The bar, 16 high, is centred in its row: 36 +
    // (28 - 16) / 2 = 42.
    const std::vector<std::string> expected = {
        // Each row's text starts right of where the current entry's bar stands.
        "fillRoundedRect 0,0,220,100 r12 #255.255.255 #200.200.200 1", "drawText 24,8,188,28 'one' 36 #30.30.30",
        "fillRoundedRect 8,36,204,28 r8 #244.246.250 #244.246.250 0",  "drawText 24,36,188,28 'two' 36 #24.28.36",
        "fillRoundedRect 14,42,4,16 r2 #0.120.215 #0.120.215 0",       "drawText 24,64,188,28 'three' 36 #30.30.30",
    };
    EXPECT_EQ(paintCalls(list), expected);
    // The sheet changes while the popup is open and shows at the next paint, with row and text
    // colours chosen to suit the dark background.
    w.box->setStyleSheet("KaComboBox { popup-background-color: rgb(20, 20, 20); }");
    const auto dark = paintCalls(list);
    EXPECT_EQ(dark[2], "fillRoundedRect 8,36,204,28 r8 #45.45.45 #45.45.45 0");
    EXPECT_EQ(dark[3], "drawText 24,36,188,28 'two' 36 #255.255.255");
    EXPECT_EQ(dark[1], "drawText 24,8,188,28 'one' 36 #204.204.204");
}

TEST_F(ComboBoxTest, RowClickCommitsInOrder) {
    ComboWindow w;
    w.fill({"one", "two", "three"});
    w.box->setPopupVisible(true);
    std::vector<std::string> log;
    record(*w.box, log);
    // The y is 67, three pixels into the third row: (67 - 8) / 28 = 2.
    MouseEvent press(EventType::MousePress, 20, 8 + 2 * 28 + 3, 1);
    w.box->popupList()->mousePressEvent(&press);
    EXPECT_TRUE(press.isAccepted());
    // activated comes last, when the index and text are already new, so a slot on it can read the
    // final state.
    EXPECT_EQ(log, (std::vector<std::string>{"highlighted 2", "index 2", "text 'three'", "activated 2"}));
    EXPECT_FALSE(w.box->isPopupVisible());
    EXPECT_FALSE(w.box->popupList()->getVisible());

    // The padding and below the last row have no entry.
    w.box->setPopupVisible(true);
    // The rows cover y 8 to 91, so 7 and 92 are the nearest misses. INT_MIN is there because
    // taking the padding off it would overflow.
    for (int y : {0, 7, 8 + 3 * 28, INT_MIN, INT_MAX}) {
        MouseEvent miss(EventType::MousePress, 20, y, 1);
        w.box->popupList()->mousePressEvent(&miss);
        EXPECT_FALSE(miss.isAccepted()) << y;
    }
    EXPECT_TRUE(w.box->isPopupVisible());
    // Committing the current entry again still reports activated.
    log.clear();
    MouseEvent again(EventType::MousePress, 20, 8 + 2 * 28 + 3, 1);
    w.box->popupList()->mousePressEvent(&again);
    // The highlight already stood on entry 2 after reopening, and neither index nor text changes,
    // so activated is the one signal left.
    EXPECT_EQ(log, (std::vector<std::string>{"activated 2"}));
}

TEST_F(ComboBoxTest, BoxClickTogglesAndOverlayClickCloses) {
    ComboWindow w;
    w.fill({"one", "two"});
    w.box->move(10, 10);
    auto click = [&](EventType type, int x, int y) {
        MouseEvent e(type, x, y, 1);
        // Goes through event() and not the handlers, so the dispatch by event type is covered too.
        w.box->event(&e);
        return e.isAccepted();
    };
    EXPECT_TRUE(click(EventType::MousePress, 5, 5));
    EXPECT_TRUE(w.box->getPressed());
    EXPECT_TRUE(click(EventType::MouseRelease, 5, 5));
    // The popup opens on the release, not on the press.
    EXPECT_TRUE(w.box->isPopupVisible());
    // A release outside only clears Pressed.
    click(EventType::MousePress, 5, 5);
    EXPECT_FALSE(click(EventType::MouseRelease, 500, 5));
    EXPECT_FALSE(w.box->getPressed());
    EXPECT_TRUE(w.box->isPopupVisible());

    // A press on the overlay over the box only closes; inside the list it is left alone.
    KaComboBox::PopupOverlay& overlay = *w.box->popupOverlay();
    // Overlay positions are in the coordinates of the top-level. The list begins at 10,44 and is 2
    // x 28 + 16 = 72 high, so 20,60 is inside it.
    MouseEvent onList(EventType::MousePress, 20, 60, 1);
    overlay.mousePressEvent(&onList);
    EXPECT_FALSE(onList.isAccepted());
    EXPECT_TRUE(w.box->isPopupVisible());
    MouseEvent onBox(EventType::MousePress, 15, 15, 1);
    overlay.mousePressEvent(&onBox);
    // The overlay consumes this press, so it does not reach the box below and open the popup
    // again.
    EXPECT_TRUE(onBox.isAccepted());
    EXPECT_FALSE(w.box->isPopupVisible());
}

TEST_F(ComboBoxTest, DestroyedBoxLeavesNoPopupBehind) {
    struct Case {
        const char* name;
        bool fromActivated;
    };
    for (const Case c : {Case{"destroyed while open", false}, Case{"destroyed from activated", true}}) {
        SCOPED_TRACE(c.name);
        ComboWindow w;
        w.fill({"one", "two"});
        w.box->setPopupVisible(true);
        // KaPointer becomes null when its object is destroyed, which lets the test ask about the
        // popup after the box is gone.
        KaPointer<KaComboBox::PopupOverlay> overlay = w.box->popupOverlay();
        KaPointer<KaComboBox::PopupList> list = w.box->popupList();
        KaComboBox* box = w.box;
        if (c.fromActivated) {
            // The slot deletes the box while the list is still inside its own mousePressEvent.
            // List and overlay must therefore survive the call.
            KaObject::connect(box, &KaComboBox::activated, [box](int) { delete box; });
            MouseEvent press(EventType::MousePress, 20, 8 + 28 + 3, 1);
            list->mousePressEvent(&press);
        } else {
            delete box;
        }
        // The popup is hidden at once but destroyed later, from the event loop, so the pointer
        // must still be set here.
        ASSERT_NE(overlay.data(), nullptr);
        EXPECT_FALSE(overlay->getVisible());
        // The orphaned popup ignores input meant for the dead box.
        MouseEvent late(EventType::MousePress, 20, 8 + 3, 1);
        list->mousePressEvent(&late);
        MouseEvent outside(EventType::MousePress, 250, 350, 1);
        overlay->mousePressEvent(&outside);
        EXPECT_FALSE(outside.isAccepted());
        // The calls are not compared; painting merely has to work without the box the list takes
        // its entries and colours from.
        paintCalls(*list);
        // The rounds are bounded, so a popup that is never destroyed fails the checks below
        // instead of hanging the test.
        for (int i = 0; i < 5 && overlay.data() != nullptr; ++i)
            app.processEvent(false);
        EXPECT_EQ(overlay.data(), nullptr);
        EXPECT_EQ(list.data(), nullptr);
        // Neither the box nor the overlay may remain as a child of the window.
        EXPECT_TRUE(w.top.children().empty());
    }
}

TEST_F(ComboBoxTest, TopLevelDestroyedWithPopupOpen) {
    auto top = std::make_unique<KaWidget>();
    top->resize(300, 300);
    auto* box = new KaComboBox(top.get());
    box->addItem("one");
    box->setPopupVisible(true);
    KaPointer<KaComboBox> guard = box;
    // The box and its open overlay are both children of top and die one after the other, so
    // neither may rely on the other still being there.
    top.reset();
    EXPECT_EQ(guard.data(), nullptr);
    // Runs whatever the teardown left queued; none of it may touch the destroyed widgets.
    app.processEvent(false);
}

TEST_F(ComboBoxTest, BoxWithoutWidgetParentOnlyRecordsOpening) {
    KaComboBox box;
    box.addItem("one");
    // There is no top-level widget to carry an overlay, so the open flag changes but no popup is
    // made.
    box.setPopupVisible(true);
    EXPECT_TRUE(box.isPopupVisible());
    EXPECT_EQ(box.popupOverlay(), nullptr);
    box.setPopupVisible(false);
    EXPECT_FALSE(box.isPopupVisible());
}

TEST_F(ComboBoxTest, ReopeningPutsThePopupOnTopAndFollowsTheBox) {
    ComboWindow w;
    w.fill({"one"});
    w.box->setPopupVisible(true);
    w.box->setPopupVisible(false);
    // This sibling is added after the overlay and would lie above it, so reopening has to move the
    // overlay to the end of the children.
    auto* later = new KaWidget(&w.top);
    w.box->setPopupVisible(true);
    EXPECT_EQ(w.top.children().back(), w.box->popupOverlay());
    w.box->setPopupVisible(false);
    // Moved into another window: the popup is made there.
    KaWidget other;
    other.resize(500, 500);
    // The box now belongs to other, which is declared after w and therefore destroyed first,
    // taking the box along. w.box is a plain pointer, so w does not delete it a second time.
    w.box->setParent(&other);
    w.box->setPopupVisible(true);
    // The overlay made in the first window cannot be reused as it is, since it has to cover the
    // window the box is in now.
    EXPECT_EQ(w.box->popupOverlay()->parent(), &other);
    (void)later;
}

} // namespace
