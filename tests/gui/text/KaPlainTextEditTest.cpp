// The plain text editor without a native window: text widths come from the fallback
// estimate, so rows never wrap and positions follow the byte counts.
#include "PlainTextEditTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace kalyx::test;

// Outside the anonymous namespace: its class name is the selector.
class DerivedEdit : public KaPlainTextEdit {
    KA_CLASS(DerivedEdit, KaPlainTextEdit)
public:
    using KaPlainTextEdit::KaPlainTextEdit;
};

namespace {

// Each test gets its own application, focused editor and signal counter, so no text, history or
// count carries over from one test to the next.
class PlainTextEditTest : public ::testing::Test {
protected:
    // Declaration order matters: the application is constructed before the editor and destroyed
    // after it, and the reference below can be bound because the editor already exists.
    KaCoreApplication app;
    FocusedEditor editor;
    KaPlainTextEdit& edit = *editor.edit;

    int changes() const { return changes_; }
    void SetUp() override {
        // Connected after construction, so the count starts at 0 for the empty editor. It is not
        // reset within a test; tests compare it with an earlier reading or with a running total.
        KaObject::connect(&edit, &KaPlainTextEdit::textChanged, [this] { ++changes_; });
    }

private:
    int changes_ = 0;
};

// A call matches if it starts with the prefix, since rfind from position 0 can match nowhere else.
// Tests may therefore leave off trailing values such as a colour, but must spell out the start
// exactly.
bool contains(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

TEST_F(PlainTextEditTest, NewEditorDefaults) {
    KaPlainTextEdit fresh(nullptr);
    EXPECT_EQ(fresh.width, 420);
    EXPECT_EQ(fresh.height, 160);
    EXPECT_EQ(fresh.getCursor(), CursorType::IBeam);
    EXPECT_EQ(fresh.getFocusPolicy(), FocusPolicyEnum::Strong);
    EXPECT_EQ(fresh.frameShape(), KaFrame::Panel);
    EXPECT_EQ(fresh.lineHeightPx(), 21);
    // The four values run top, right, bottom, left, as in CSS. Resolving with the editor's own
    // unset sheet and with a null sheet must give the same defaults.
    EXPECT_EQ(fresh.resolvePadding(fresh.getToolSheet()), (KaPlainTextEdit::Padding{10, 12, 10, 12}));
    EXPECT_EQ(fresh.resolvePadding(nullptr), (KaPlainTextEdit::Padding{10, 12, 10, 12}));
    ASSERT_GE(fresh.classHierarchy().size(), 2u);
    EXPECT_EQ(fresh.classHierarchy()[0], "KaPlainTextEdit");
    EXPECT_EQ(fresh.classHierarchy()[1], "KaFrame");
    EXPECT_EQ(fresh.className(), "KaPlainTextEdit");
    EXPECT_EQ(fresh.effectiveLineCount_(), 1);
    EXPECT_EQ(fresh.cursorPosition(), 0u);
    EXPECT_EQ(fresh.undoLimit(), 200u);
    EXPECT_EQ(fresh.focusedBorderColor(), (KaColor{59, 130, 246}));
    ASSERT_NE(fresh.caretBlinkTimer(), nullptr);
    EXPECT_EQ(fresh.caretBlinkTimer()->intervalUs(), 500000);
    EXPECT_FALSE(fresh.caretBlinkTimer()->isActive());
    EXPECT_EQ(fresh.sizeHint().width, 256);
    EXPECT_EQ(fresh.sizeHint().height, 192);
    // 2 + 24 + 12 x 8 = 122 < 160; 4 x 21 + 22 = 106.
    EXPECT_EQ(fresh.minimumSizeHint().width, 160);
    EXPECT_EQ(fresh.minimumSizeHint().height, 106);
}

TEST_F(PlainTextEditTest, FocusStartsAndStopsTheCaretTimer) {
    // A sibling under the same root is what takes the focus away. Being a local, it is destroyed
    // before the fixture's editor and root.
    KaWidget other(&editor.root);
    EXPECT_TRUE(edit.getFocus());
    EXPECT_TRUE(edit.caretBlinkTimer()->isActive());
    other.requestFocusOwnership_();
    EXPECT_FALSE(edit.getFocus());
    EXPECT_FALSE(edit.caretBlinkTimer()->isActive());
}

struct PaddingCase {
    const char* sheet;
    KaPlainTextEdit::Padding expected;
};

// The parser is called directly, without a style sheet. Text with nothing but white space holds no
// value, so it gives back the fallback instead of zeros.
TEST_F(PlainTextEditTest, PaddingShorthandSplitsAtAnyWhiteSpace) {
    const KaPlainTextEdit::Padding fallback{10, 12, 10, 12};
    const std::pair<const char*, KaPlainTextEdit::Padding> cases[] = {
        {"4px\t8px", {4, 8, 4, 8}},
        {"1px\t2px \t3px\n4px", {1, 2, 3, 4}},
        {"\t5px\r\n", {5, 5, 5, 5}},
        {"\t \n", fallback},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(KaPlainTextEdit::parsePaddingShorthand(text, fallback), expected) << text;
}

TEST_F(PlainTextEditTest, PaddingFromStyleSheet) {
    // Missing values follow CSS: with three, left copies right, so 1 2 3 gives left 2. A fifth
    // value is ignored and a negative one becomes 0. A single side overrides just that side, over
    // the shorthand or over the defaults. A word that is no length gives 10 on all four sides,
    // which differs from the default 12 at left and right. The KaWidget rule counts when the
    // editor's own class has none.
    const PaddingCase cases[] = {
        {"KaPlainTextEdit { padding: 4px 8px; }", {4, 8, 4, 8}},
        {"KaPlainTextEdit { padding: 4px 8px; padding-left: 2px; }", {4, 8, 4, 2}},
        {"KaPlainTextEdit { padding: 4px 8px; } KaPlainTextEdit { padding-left: 3px; }", {4, 8, 4, 3}},
        {"KaPlainTextEdit { padding: -3px; }", {0, 0, 0, 0}},
        {"KaPlainTextEdit { padding: 1px 2px 3px; }", {1, 2, 3, 2}},
        {"KaPlainTextEdit { padding: 1px 2px 3px 4px 5px; }", {1, 2, 3, 4}},
        {"KaWidget { padding: 7px; } KaPlainTextEdit { padding: 5px; }", {5, 5, 5, 5}},
        {"KaWidget { padding: 7px; }", {7, 7, 7, 7}},
        {"KaPlainTextEdit { padding-top: 6px; }", {6, 12, 10, 12}},
        {"KaPlainTextEdit { padding: bogus; }", {10, 10, 10, 10}},
    };
    for (const PaddingCase& c : cases) {
        // A new editor per case keeps the sheet of one case from showing in the next.
        KaPlainTextEdit fresh(nullptr);
        fresh.setStyleSheet(c.sheet);
        EXPECT_EQ(fresh.resolvePadding(fresh.getToolSheet()), c.expected) << c.sheet;
    }
}

TEST_F(PlainTextEditTest, DerivedSelectorWinsOverBaseSelectors) {
    DerivedEdit derived(nullptr);
    // The most derived rule stands first on purpose: if the last matching rule won, the padding
    // would be 3, and if the middle class won, 2.
    derived.setStyleSheet("DerivedEdit { padding: 1px; } KaPlainTextEdit { padding: 2px; } KaWidget { padding: 3px; }");
    EXPECT_EQ(derived.resolvePadding(derived.getToolSheet()), (KaPlainTextEdit::Padding{1, 1, 1, 1}));
}

// One undo step per case: the text after Ctrl+Z.
struct UndoCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must work
    // on the editor they are handed.
    void (*act)(KaPlainTextEdit&);
    const char* afterUndo;
};

TEST_F(PlainTextEditTest, UndoMerging) {
    const UndoCase cases[] = {
        {"typing run is one step", [](KaPlainTextEdit& e) { typeText(e, "abc"); }, ""},
        {"click breaks the run",
         [](KaPlainTextEdit& e) {
             typeText(e, "ab");
             // Without the move, "c" would join the run. At position 0 it makes "cab" as a second
             // step, and one undo takes away just the "c".
             e.setCursorPosition(0);
             typeText(e, "c");
         },
         "ab"},
        {"typing then backspace",
         [](KaPlainTextEdit& e) {
             typeText(e, "ab");
             // A deletion is another kind of edit than typing, so it opens its own step even
             // though it happens where the typing ended.
             pressKey(e, keys::BackSpace);
         },
         "ab"},
        {"three backspaces are one step",
         [](KaPlainTextEdit& e) {
             e.setPlainText("abcd");
             e.setCursorPosition(4);
             // Each backspace starts where the previous one left the caret: "abcd" shrinks to "a",
             // and one undo brings back all three characters.
             for (int i = 0; i < 3; ++i)
                 pressKey(e, keys::BackSpace);
         },
         "abcd"},
        {"forward deletes merge",
         [](KaPlainTextEdit& e) {
             e.setPlainText("abcd");
             e.setCursorPosition(0);
             // Here the caret stays at 0 while the text shrinks to "cd", so merging has to accept
             // an unchanged position, unlike the moving one of typing and backspace.
             pressKey(e, keys::Delete);
             pressKey(e, keys::Delete);
         },
         "abcd"},
        {"typing over a selection starts a new step",
         [](KaPlainTextEdit& e) {
             e.setPlainText("abcd");
             // The selection covers "bc". Typing "x" replaces it and gives "axd", then "y" gives
             // "axyd". The undo stops at "axd", so the replacement is a step of its own that the
             // next character does not join.
             e.setSelection(1, 3);
             typeText(e, "xy");
         },
         "axd"},
    };
    for (const UndoCase& c : cases) {
        // The keys need an editor that has the focus and an empty history, hence a new focused one
        // per case instead of the fixture's.
        FocusedEditor fresh;
        c.act(*fresh.edit);
        EXPECT_TRUE(ctrlKey(*fresh.edit, 'z'));
        EXPECT_EQ(fresh.edit->toPlainText(), c.afterUndo) << c.name;
    }
}

TEST_F(PlainTextEditTest, HistoryKeepsTheLast200Steps) {
    // One step more than the limit of 200, so that the oldest has to be dropped.
    for (int i = 0; i < 201; ++i) {
        edit.setCursorPosition(0); // a caret move breaks merging
        typeText(edit, "x");
    }
    EXPECT_EQ(edit.undoHistory().size(), 200u);
    // More undos than there are steps: the last 50 find an empty history and must change nothing.
    // Of the 201 characters, 200 are taken back and one stays.
    for (int i = 0; i < 250; ++i)
        ctrlKey(edit, 'z');
    EXPECT_EQ(edit.toPlainText(), "x"); // the first edit can no longer be undone
}

TEST_F(PlainTextEditTest, UndoAndRedoRestoreTheExactTextOfEveryKeptStep) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i) + " \xE2\x82\xAC\n";
    edit.setPlainText(text);
    // A new seed on each run varies the steps. It is put into the trace so that a failure in the
    // checks below it names the run that caused it.
    const std::uint64_t seed = std::random_device{}();
    expectUndoRestoresEveryStep(edit, 215, seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A step still merges with the next one of its kind at the running position. The
    // random steps may have left a multi-byte character across byte 3, so the caret can
    // land before it: the text before the typing is what one undo must give back.
    edit.setCursorPosition(3);
    // The comparison uses the position the caret really got, which may be below 3 after it was
    // moved back to a character's start.
    if (edit.cursorPosition() == edit.lastMergePosition())
        edit.setCursorPosition(0); // typing there would merge with the last random step
    const std::string untyped = edit.toPlainText();
    typeText(edit, "abc");
    // Counted after "abc" and not before, because the first character may open a step. From there
    // on "de" must extend that step and leave the count alone.
    const std::size_t steps = edit.undoHistory().size();
    typeText(edit, "de");
    EXPECT_EQ(edit.undoHistory().size(), steps);
    // One undo has to remove all five characters, from both calls, since they form a single step.
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), untyped);
}

TEST_F(PlainTextEditTest, RedoAndItsReset) {
    typeText(edit, "ab");
    ctrlKey(edit, 'z');
    EXPECT_EQ(edit.toPlainText(), "");
    // With the extra flag the same letter redoes instead of undoing. Ctrl+Y further down must lead
    // to the same text.
    ctrlKey(edit, 'z', true);
    EXPECT_EQ(edit.toPlainText(), "ab");
    ctrlKey(edit, 'z');
    ctrlKey(edit, 'y');
    EXPECT_EQ(edit.toPlainText(), "ab");
    ctrlKey(edit, 'z');
    // An edit made after an undo starts a new branch, so the undone step can no longer be redone
    // and has to be dropped. The merge kind is set to typing again, ready for a following
    // character.
    typeText(edit, "c");
    EXPECT_TRUE(edit.redoHistory().empty());
    EXPECT_EQ(edit.lastMergeKind(), KaPlainTextEdit::Typing);
}

TEST_F(PlainTextEditTest, UndoRunsTheRestoreActionAndResetsMerging) {
    struct Edit : KaPlainTextEdit {
        int restored = 0;
        EditState captureEditState() const override {
            EditState state = KaPlainTextEdit::captureEditState();
            // The action is attached to every captured state but must run only when a state is
            // restored. Capturing is const, hence the cast to reach the counter. The lambda holds
            // a raw pointer to the editor, so states must not outlive it.
            state.restoreAction = [this] { ++const_cast<Edit*>(this)->restored; };
            return state;
        }
    };
    KaWidget root(nullptr);
    auto* e = new Edit();
    e->setParent(&root);
    // The editor goes under a root and takes the focus first, because keys sent to an editor
    // without focus are refused.
    e->requestFocusOwnership_();
    typeText(*e, "ab");
    ctrlKey(*e, 'z');
    // Both characters form one step, so one undo restores one state and the count is 1. Clearing
    // the merge position afterwards keeps the next character from joining a step that was there
    // before the undo.
    EXPECT_EQ(e->restored, 1);
    EXPECT_EQ(e->lastMergePosition(), KaPlainTextEdit::kNoPosition);
}

TEST_F(PlainTextEditTest, MultiByteCharactersStepWhole) {
    // The literal is split before the "b" because a hex escape takes in every hex digit that
    // follows, and "b" is one. The expected strings below are split for the same reason.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                             "b"; // a é € 😀 b
    edit.setPlainText(text);
    edit.setCursorPosition(0);
    std::vector<std::uint64_t> rights;
    // The characters take 1, 2, 3, 4 and 1 bytes, so the stops are 1, 3, 6, 10 and 11. The sixth
    // press is one too many and must stay at the end; going left, the extra press stays at 0.
    for (int i = 0; i < 6; ++i) {
        pressKey(edit, keys::Right);
        rights.push_back(edit.cursorPosition());
    }
    EXPECT_EQ(rights, (std::vector<std::uint64_t>{1, 3, 6, 10, 11, 11}));
    std::vector<std::uint64_t> lefts;
    for (int i = 0; i < 6; ++i) {
        pressKey(edit, keys::Left);
        lefts.push_back(edit.cursorPosition());
    }
    EXPECT_EQ(lefts, (std::vector<std::uint64_t>{10, 6, 3, 1, 0, 0}));
    // Position 10 is just behind the four-byte character, so one backspace must remove all four
    // bytes. Likewise, Delete at position 1 removes both bytes of the next one.
    edit.setCursorPosition(10);
    pressKey(edit, keys::BackSpace);
    EXPECT_EQ(edit.toPlainText(), "a\xC3\xA9\xE2\x82\xAC"
                                  "b");
    edit.setCursorPosition(1);
    pressKey(edit, keys::Delete);
    EXPECT_EQ(edit.toPlainText(), "a\xE2\x82\xAC"
                                  "b");
    // A position inside a character is moved back to its start.
    edit.setCursorPosition(2);
    // After the deletion the three-byte character fills bytes 1 to 3, so position 2 lies inside it
    // and becomes 1.
    EXPECT_EQ(edit.cursorPosition(), 1u);
    // Typed characters beyond ASCII are encoded as UTF-8.
    edit.setCursorPosition(0);
    pressKey(edit, 0x20AC, false, false, 0x20AC);
    EXPECT_EQ(edit.toPlainText().substr(0, 3), "\xE2\x82\xAC");
}

TEST_F(PlainTextEditTest, MalformedUtf8StepsByteByByte) {
    // A megabyte of continuation bytes without a lead byte. A search backwards for the start of a
    // character must give up at once and step one byte, not run back through the whole text.
    edit.setPlainText(std::string(1 << 20, '\x80'));
    edit.setCursorPosition(1 << 20);
    pressKey(edit, keys::Left);
    EXPECT_EQ(edit.cursorPosition(), (1u << 20) - 1);
    pressKey(edit, keys::BackSpace);
    // The length is read from the piece table, which avoids building the whole text for the check.
    EXPECT_EQ(edit.pieceTable().length(), (1u << 20) - 1);
    // The first byte cannot begin a UTF-8 character and the second begins a two-byte one that is
    // cut off by the end. Each counts as one step, and the third press stays at 2.
    edit.setPlainText("\xFF\xC3");
    edit.setCursorPosition(0);
    pressKey(edit, keys::Right);
    pressKey(edit, keys::Right);
    pressKey(edit, keys::Right);
    EXPECT_EQ(edit.cursorPosition(), 2u);
}

TEST_F(PlainTextEditTest, VerticalNavigation) {
    edit.setPlainText("long line\nab\nlonger");
    // The lines start at 0, 10 and 13. Column 7 does not exist in "ab", so Down lands at its end,
    // column 2. Up then goes to column 2 of the first line: the column comes from the current
    // caret, and the earlier 7 is not remembered.
    edit.setCursorPosition(7);
    pressKey(edit, keys::Down);
    EXPECT_EQ(edit.cursorPosition(), 12u); // end of the shorter "ab"
    pressKey(edit, keys::Up);
    EXPECT_EQ(edit.cursorPosition(), 2u);
    edit.setCursorPosition(3);
    // On the first row Up leaves the caret where it is, and so does Down on the last row below;
    // neither jumps to the start or end of the line.
    pressKey(edit, keys::Up);
    EXPECT_EQ(edit.cursorPosition(), 3u);
    edit.setCursorPosition(16);
    pressKey(edit, keys::Down);
    EXPECT_EQ(edit.cursorPosition(), 16u);
    pressKey(edit, keys::Home);
    EXPECT_EQ(edit.cursorPosition(), 13u);
    pressKey(edit, keys::End, false, true);
    EXPECT_EQ(edit.selectedText(), "longer");
    pressKey(edit, keys::Left);
    EXPECT_EQ(edit.cursorPosition(), 13u); // collapses to the lower end
}

// Forty lines "line 00" .. "line 39" of eight bytes with their line feed, six rows to a
// page: the page keys move the view and the caret a page, the caret keeping its column
// and its place in the view; Ctrl+Home and Ctrl+End go to the text's ends.
TEST_F(PlainTextEditTest, PageKeysTurnAPageAndCtrlHomeAndEndReachTheEnds) {
    std::string text;
    // The line feed goes in front of each line but the first, so the text has no empty last row:
    // row 39 is the last and at(39, 7) is the end of the text.
    for (int i = 0; i < 40; ++i)
        text += (i > 0 ? "\n" : "") + std::string("line ") + (i < 10 ? "0" : "") + std::to_string(i);
    const auto at = [](int row, int column) { return static_cast<std::uint64_t>(row * 8 + column); };
    struct Press {
        int key;
        bool ctrl = false;
        bool shift = false;
    };
    struct Case {
        const char* name;
        std::uint64_t caret;
        int firstRow;
        std::vector<Press> keys;
        bool accepted;
        std::uint64_t anchor, cursor;
        int firstRowAfter;
    };
    // With 40 rows and 6 to a page, the view can start at row 34 at most. A caret outside the view
    // is first taken to its nearest row: from row 30 with rows 0 to 5 on screen it counts as row
    // 5, and a page further is row 11. Near the ends the caret stops at row 0 or 39 and keeps its
    // column.
    const Case cases[] = {
        {"PageDown", at(0, 2), 0, {{keys::PageDown}}, true, at(6, 2), at(6, 2), 6},
        {"PageDown twice from the view's middle",
         at(3, 4),
         0,
         {{keys::PageDown}, {keys::PageDown}},
         true,
         at(15, 4),
         at(15, 4),
         12},
        {"PageDown then PageUp", at(9, 1), 7, {{keys::PageDown}, {keys::PageUp}}, true, at(9, 1), at(9, 1), 7},
        {"PageUp on the first page", at(2, 5), 0, {{keys::PageUp}}, true, at(0, 5), at(0, 5), 0},
        {"PageDown on the last page", at(36, 3), 34, {{keys::PageDown}}, true, at(39, 3), at(39, 3), 34},
        {"a caret out of view turns the page on screen",
         at(30, 0),
         0,
         {{keys::PageDown}},
         true,
         at(11, 0),
         at(11, 0),
         6},
        {"Shift+PageDown selects", at(1, 0), 0, {{keys::PageDown, false, true}}, true, at(1, 0), at(7, 0), 6},
        {"Ctrl+PageDown is left to the parents", at(1, 0), 0, {{keys::PageDown, true}}, false, at(1, 0), at(1, 0), 0},
        {"Ctrl+End", at(3, 3), 0, {{keys::End, true}}, true, at(39, 7), at(39, 7), 34},
        {"Ctrl+Home", at(20, 3), 15, {{keys::Home, true}}, true, 0, 0, 0},
        {"Ctrl+Shift+End selects to the end", at(38, 2), 34, {{keys::End, true, true}}, true, at(38, 2), at(39, 7), 34},
        {"Ctrl+Shift+Home selects to the start", at(2, 2), 0, {{keys::Home, true, true}}, true, at(2, 2), 0, 0},
    };
    for (const Case& c : cases) {
        edit.setPlainText(text);
        edit.setCursorPosition(c.caret);
        // The view is set after the caret, so that the case's first row stands whatever placing
        // the caret did to the view. Some cases need the caret off screen.
        edit.setFirstVisibleRow(c.firstRow);
        bool accepted = true;
        // The key press stands on the left of the &&, so it is sent even when an earlier one was
        // refused; the other way round, later keys would be skipped.
        for (const Press& p : c.keys)
            accepted = pressKey(edit, p.key, p.ctrl, p.shift) && accepted;
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(edit.selectionAnchor(), c.anchor) << c.name;
        EXPECT_EQ(edit.cursorPosition(), c.cursor) << c.name;
        // The selection's end is its moving side, not its higher one: after Ctrl+Shift+Home it is
        // 0 while the anchor stays at row 2.
        EXPECT_EQ(edit.selectionEnd(), c.cursor) << c.name;
        EXPECT_EQ(edit.firstVisibleRow(), c.firstRowAfter) << c.name;
    }
}

TEST_F(PlainTextEditTest, ReturnTabAndEscape) {
    EXPECT_TRUE(pressKey(edit, keys::Return));
    EXPECT_TRUE(pressKey(edit, keys::KeypadEnter));
    EXPECT_TRUE(pressKey(edit, keys::Tab, false, false, '\t'));
    // Escape is accepted although it types nothing, as the text checked next shows.
    EXPECT_TRUE(pressKey(edit, keys::Escape));
    EXPECT_EQ(edit.toPlainText(), "\n\n\t");
    // Keys without a character are left to the parents.
    EXPECT_FALSE(pressKey(edit, 0xFFBE /* F1 */));
    // Translated keysyms type without a character code.
    EXPECT_TRUE(pressKey(edit, 'q', false, true));
    EXPECT_EQ(edit.toPlainText(), "\n\n\tQ");
}

TEST_F(PlainTextEditTest, CodesWithoutACharacterAreNotTyped) {
    // None of these can be typed: values above the last Unicode code point 0x10FFFF, both ends of
    // the surrogate range, a negative number and a control character. The event is built by hand
    // so that the code arrives unchanged and hasText is set.
    for (int code : {0x110000, 0xD800, 0xDFFF, 0x7FFFFFFF, -5, 13}) {
        KeyEvent event(EventType::KeyPress, 0x1000000);
        event.text = code;
        event.hasText = true;
        edit.keyPressEvent(&event);
        EXPECT_FALSE(event.isAccepted()) << code;
    }
    EXPECT_EQ(edit.toPlainText(), "");
}

// A letter held with Alt (a menu's letter; the window reads no text for it) is left to
// the window: nothing typed, not accepted. The same letter without Alt types.
TEST_F(PlainTextEditTest, ALetterHeldWithAltTypesNothing) {
    EXPECT_FALSE(pressKey(edit, 's', false, false, 0, true));
    EXPECT_FALSE(pressKey(edit, 'S', false, true, 0, true));
    EXPECT_EQ(edit.toPlainText(), "");
    EXPECT_TRUE(pressKey(edit, 's'));
    EXPECT_EQ(edit.toPlainText(), "s");
}

TEST_F(PlainTextEditTest, ReadOnlyChangesNothingButCopiesSelectsAndMoves) {
    edit.setPlainText("one\ntwo");
    // Typing and undoing leaves one step to redo, so a redo that got through in read-only mode
    // would show. The undo count was read before that undo, which is why one less is expected
    // below.
    typeText(edit, "x");
    const std::size_t undoBefore = edit.undoHistory().size();
    ctrlKey(edit, 'z');
    const std::size_t redoBefore = edit.redoHistory().size();
    const KaString textBefore = edit.toPlainText();
    edit.setReadOnly(true);
    // The caret is put inside the text, so that Backspace and Delete would both have something to
    // remove.
    edit.setCursorPosition(2);
    const int changesBefore = changes();
    typeText(edit, "abc");
    for (int key : {keys::Return, keys::KeypadEnter, keys::BackSpace, keys::Delete, keys::Tab})
        pressKey(edit, key, false, false, key == keys::Tab ? '\t' : 0);
    for (char letter : {'v', 'x', 'z', 'y'})
        ctrlKey(edit, letter);
    ctrlKey(edit, 'z', true);
    // The editing methods are called directly too, since a check in the key handler alone would
    // not stop callers that bypass it.
    edit.insertChar('q');
    edit.insertText("q");
    edit.backspace();
    edit.deleteForward();
    edit.paste();
    edit.cut();
    EXPECT_EQ(edit.toPlainText(), textBefore);
    EXPECT_EQ(edit.undoHistory().size(), undoBefore - 1);
    EXPECT_EQ(edit.redoHistory().size(), redoBefore);
    EXPECT_EQ(changes(), changesBefore);
    EXPECT_TRUE(ctrlKey(edit, 'c'));
    EXPECT_TRUE(ctrlKey(edit, 'a'));
    EXPECT_EQ(edit.selectedText(), textBefore);
    EXPECT_TRUE(pressKey(edit, keys::Down));
    EXPECT_EQ(edit.cursorInfo().line, 1);
    EXPECT_TRUE(pressKey(edit, keys::Escape));
    // A refused character is also not accepted, so it goes on to the parents, unlike the copying,
    // selecting and moving keys above.
    EXPECT_FALSE(pressKey(edit, 'a', false, false, 'a'));
}

TEST_F(PlainTextEditTest, KeysNeedFocusAndEnabled) {
    KaPlainTextEdit unfocused(nullptr);
    EXPECT_FALSE(pressKey(unfocused, 'a', false, false, 'a'));
    edit.setEnable(false);
    EXPECT_FALSE(pressKey(edit, 'a', false, false, 'a'));
    EXPECT_EQ(edit.toPlainText(), "");
}

struct DoubleClickCase {
    int x;
    const char* selected;
};

TEST_F(PlainTextEditTest, DoubleClickSelectsWordOrAll) {
    // Fallback widths: x - 13 over (420 - 24 - 2) / 11 = 35 px per byte.
    edit.setPlainText("foo_bar baz");
    // Bytes 1 and 4 lie in "foo_bar", so the underscore counts as part of a word. Byte 7 is the
    // space, which belongs to no word, so the whole text is selected. Byte 9 is the "a" of "baz".
    const DoubleClickCase cases[] = {
        {13 + 35 * 1 + 5, "foo_bar"}, {13 + 35 * 4 + 5, "foo_bar"}, {13 + 35 * 7 + 5, "foo_bar baz"},
        {13 + 35 * 9 + 5, "baz"},     {13 + 35 * 20, "baz"}, // past the end: the last byte
    };
    for (const DoubleClickCase& c : cases) {
        doubleClick(edit, c.x, 20);
        EXPECT_EQ(edit.selectedText(), c.selected) << c.x;
    }
}

TEST_F(PlainTextEditTest, ClickHitTesting) {
    edit.setPlainText("abc\n\xC3\xA9\xC3\xA9\nxyz");
    click(edit, 5, 20); // left of the text
    EXPECT_EQ(edit.cursorPosition(), 0u);
    // A click below the rows goes to the last one, and one left of the text goes to the row's
    // first byte.
    click(edit, 100, 150); // below the last row
    EXPECT_EQ(edit.cursorInfo().line, 2);
    // Row 1 holds four bytes over 394 px: 98 px a byte; x 13 + 98 + 10 lies in the
    // second byte of the first character.
    click(edit, 13 + 98 + 10, 10 + 21 + 5);
    // Row 1 starts at byte 4. The click hits byte 5, the middle of the two-byte character, and is
    // moved back to 4.
    EXPECT_EQ(edit.cursorPosition(), 4u);
}

TEST_F(PlainTextEditTest, DragSelects) {
    edit.setPlainText("hello world");
    MouseEvent press(EventType::MousePress, 13, 20, 1);
    edit.mousePressEvent(&press);
    // 182 px into the text at 394 / 11, or about 35.8 px a byte, falls in byte 5, so the selection
    // runs from 0 to 5.
    MouseEvent move(EventType::MouseMove, 13 + 36 * 5 + 2, 20, 1);
    edit.mouseMoveEvent(&move);
    EXPECT_TRUE(move.isAccepted());
    MouseEvent release(EventType::MouseRelease, 13 + 36 * 5 + 2, 20, 1);
    edit.mouseReleaseEvent(&release);
    EXPECT_EQ(edit.selectedText(), "hello");
    // With the button up again, a move back to the start must not shrink the selection.
    MouseEvent after(EventType::MouseMove, 13, 20, 0);
    edit.mouseMoveEvent(&after);
    EXPECT_EQ(edit.selectedText(), "hello");
}

struct WheelCase {
    int delta;
    bool shift;
    bool accepted;
    int firstRow;
};

TEST_F(PlainTextEditTest, WheelScrollsByRows) {
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "line\n";
    edit.setPlainText(text); // 21 rows, 6 per page: at most row 15
    // The cases build on each other: each starts at the row where the one before stopped. A delta
    // of 120 is one row, and 60 still moves a whole one, from 2 to 1. With Shift or a delta of 0
    // the event is left alone. The large delta stops at row 15.
    const WheelCase cases[] = {
        {-240, false, true, 2}, {60, false, true, 1},      {120, true, false, 1},
        {0, false, false, 1},   {-12000, false, true, 15}, {120, false, true, 14},
    };
    edit.setFirstVisibleRow(0);
    for (const WheelCase& c : cases) {
        EXPECT_EQ(wheel(edit, c.delta, c.shift), c.accepted) << c.delta;
        EXPECT_EQ(edit.firstVisibleRow(), c.firstRow) << c.delta;
    }
    EXPECT_FALSE(wheel(edit, 120, false, -5, 10)); // outside
}

TEST_F(PlainTextEditTest, TypingKeepsTheCaretInView) {
    for (int i = 0; i < 30; ++i)
        pressKey(edit, keys::Return);
    // The caret is on row 30, the last of 31. The view moves just far enough for it to be the
    // bottom one of six, so the first row is 25.
    EXPECT_EQ(edit.firstVisibleRow(), 30 - 6 + 1);
    edit.setCursorPosition(0);
    pressKey(edit, keys::Right);
    EXPECT_EQ(edit.firstVisibleRow(), 1); // the caret's row becomes the top one
}

TEST_F(PlainTextEditTest, WholeTextSettersAndSignals) {
    // Clearing an empty editor, or setting the text it already has, is no change and sends no
    // signal.
    edit.clear();
    EXPECT_EQ(changes(), 0);
    edit.setPlainText("");
    EXPECT_EQ(changes(), 0);
    edit.setPlainText("a");
    EXPECT_EQ(changes(), 1);
    edit.setPlainText("a");
    EXPECT_EQ(changes(), 1);
    edit.appendPlainText("b");
    EXPECT_EQ(edit.toPlainText(), "a\nb");
    edit.appendPlainText("c\n");
    // The text already ends in a line feed, so none is added before "d"; otherwise an empty line
    // would come between.
    edit.appendPlainText("d");
    EXPECT_EQ(edit.toPlainText(), "a\nb\nc\nd");
    edit.appendPlainText("");
    // One change from the setter and four from the appends: appending an empty string counts as
    // well.
    EXPECT_EQ(changes(), 5);
    EXPECT_EQ(edit.cursorPosition(), edit.pieceTable().length());
    // The typed character leaves a step in the history, so the check after the append shows that
    // appending drops it.
    typeText(edit, "x");
    edit.appendPlainText("y");
    EXPECT_TRUE(edit.undoHistory().empty());
    edit.clear();
    EXPECT_EQ(edit.toPlainText(), "");
    EXPECT_EQ(edit.cursorPosition(), 0u);
}

TEST_F(PlainTextEditTest, PaintsFrameSelectionTextAndCaret) {
    edit.setPlainText("abcd\nef");
    edit.setSelection(1, 3);
    const std::vector<std::string> calls = paintCalls(edit);
    ASSERT_FALSE(calls.empty());
    // The background comes first because everything else is drawn over it. The border has the
    // focus colour, as this editor has the focus.
    EXPECT_EQ(calls[0], "fillRoundedRect 0,0,420,160 r12 #255.255.255 #59.130.246 1");
    // The text area lies inside the 1 px border and the padding: x 1 + 12, y 1 + 10, width 420 -
    // 26 and height 160 - 22.
    EXPECT_TRUE(contains(calls, "pushClipRect 13,11,394,138"));
    // Selection x from the fallback width: 394 x 1/4 and 394 x 3/4.
    EXPECT_TRUE(contains(calls, "fillRect 111,11,197,21 #219.234.254 #219.234.254 0"));
    EXPECT_TRUE(contains(calls, "drawText 13,11,394,21 'abcd' 36 #24.28.36"));
    EXPECT_TRUE(contains(calls, "drawText 13,32,394,21 'ef' 36 #24.28.36"));
    // The caret is at byte 3 of 4: 13 + 394 x 3/4 gives 308 after rounding down. It is drawn even
    // while there is a selection.
    EXPECT_TRUE(contains(calls, "drawLine 308,15-308,28 #24.28.36 1"));
    EXPECT_EQ(calls.back(), "finalize");
}

TEST_F(PlainTextEditTest, PlaceholderOnlyWhenEmptyAndUnfocused) {
    KaPlainTextEdit unfocused(nullptr);
    unfocused.setPlaceholderText("Type here");
    EXPECT_TRUE(contains(paintCalls(unfocused), "drawText 13,11,394,21 'Type here' 36 #160.160.160"));
    EXPECT_TRUE(contains(paintCalls(unfocused), "fillRoundedRect 0,0,420,160 r12 #255.255.255 #220.224.232 1"));
    edit.setPlaceholderText("Type here");
    // The focused editor is empty as well, so it is the focus that hides the placeholder; the
    // caret stands at the start of the text area instead.
    EXPECT_FALSE(contains(paintCalls(edit), "drawText 13,11,394,21 'Type here'"));
    EXPECT_TRUE(contains(paintCalls(edit), "drawLine 13,15-13,28"));
}

TEST_F(PlainTextEditTest, DisabledPaintsGreyAndPaintWithoutPainterIsSafe) {
    edit.setPlainText("x");
    edit.setEnable(false);
    const std::vector<std::string> calls = paintCalls(edit);
    EXPECT_TRUE(contains(calls, "drawText 13,11,394,21 'x' 36 #150.150.150"));
    // A disabled editor gets the same border as an unfocused one, not the focus colour.
    EXPECT_TRUE(contains(calls, "fillRoundedRect 0,0,420,160 r12 #255.255.255 #220.224.232 1"));
    // Neither a missing painter nor a missing event may be dereferenced. There is no result to
    // compare; the calls just have to return.
    PaintEvent empty(nullptr, {0, 0, 10, 10});
    edit.paintEvent(&empty);
    edit.paintEvent(nullptr);
}

TEST_F(PlainTextEditTest, OnlyVisibleRowsArePainted) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "row " + std::to_string(i) + "\n";
    edit.setPlainText(text);
    edit.setFirstVisibleRow(500);
    const std::vector<std::string> calls = paintCalls(edit);
    const auto texts =
        std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("drawText", 0) == 0; });
    // Six rows take 126 of the 138 px, which leaves 12 px where a seventh shows in part. Painting
    // must not go through all 1001 rows.
    EXPECT_EQ(texts, 6 + 1); // a page and the partial row below it
    EXPECT_TRUE(contains(calls, "drawText 13,11,394,21 'row 500'"));
}

TEST_F(PlainTextEditTest, WrapWithoutAFontKeepsOneRowPerLine) {
    edit.setPlainText("a long line that would wrap\nshort\n");
    // An empty list means that wrapping is off and the rows are the text lines themselves.
    EXPECT_TRUE(edit.visualLines().empty());
    edit.setWordWrap(true);
    const KaList<KaPlainTextEdit::VisualLine> rows = edit.visualLines();
    // Each entry is a start and a length in bytes, without the line feed. The final line feed
    // opens an empty row at 34, which must be listed so that the caret can stand there.
    EXPECT_EQ(rows, (KaList<KaPlainTextEdit::VisualLine>{{0, 27}, {28, 5}, {34, 0}}));
    edit.setCursorPosition(34);
    typeText(edit, "more");
    // Typing has to update the row list: the empty last row grows to four bytes.
    EXPECT_EQ(edit.visualLines().back(), (KaPlainTextEdit::VisualLine{34, 4}));
    edit.resize(1, 100); // no room: text lines again
    EXPECT_TRUE(edit.visualLines().empty());
    EXPECT_EQ(edit.effectiveLineCount_(), 3);
}

TEST_F(PlainTextEditTest, NearLimitPositionsAreClamped) {
    edit.setPlainText("abc");
    // One past the end, a value beyond a signed 32-bit integer, and the largest 64-bit one. Each
    // insertion lands at the end and each erase finds nothing behind it, so the three rounds add
    // three characters.
    for (std::uint64_t position : {std::uint64_t{4}, std::uint64_t{1} << 31, ~std::uint64_t{0}}) {
        edit.insertTextAt(position, "x");
        edit.eraseTextAt(position, ~std::uint64_t{0});
    }
    EXPECT_EQ(edit.toPlainText(), "abcxxx");
    // Position plus length would wrap round to 0 here, so the length must be cut to what is left
    // of the text instead of being added first.
    edit.eraseTextAt(1, ~std::uint64_t{0});
    EXPECT_EQ(edit.toPlainText(), "a");
    EXPECT_EQ(edit.effectiveLineStart_(-1), 0u);
    EXPECT_EQ(edit.effectiveLineContent_(1 << 30), "");
    // Byte 2 is inside the two-byte character and goes back to its start at 1, while 99 is cut to
    // the length of 3.
    EXPECT_EQ(KaPlainTextEdit::clampUtf8BoundaryInText_("a\xC3\xA9", 2), 1u);
    EXPECT_EQ(KaPlainTextEdit::clampUtf8BoundaryInText_("a\xC3\xA9", 99), 3u);
    EXPECT_EQ(edit.nextCursorBoundary_(~std::uint64_t{0}), 1u);
}

} // namespace
