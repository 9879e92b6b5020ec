// The code editor without a native window: the character grid is the 8-pixel fallback
// width, rows are 20 pixels high.
#include "CodeEditorTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/text/KaTextCursor.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// Each test gets its own application, host and editor. Members are built in declaration order: the
// application comes before the widgets, and the host before the two references that read from it.
// The doc reference is bound once, to the document the editor starts with. A test that deletes
// that document must go through edit.document() afterwards.
class CodeEditorTest : public ::testing::Test {
protected:
    KaCoreApplication app;
    CodeEditorHost host;
    KaCodeEditor& edit = *host.editor;
    KaTextDocument& doc = *edit.document();

    // Counts of the document's signals since the last reset. Each entry of changes holds the three
    // arguments of one contentsChange: position, characters removed, characters added. Erasing 3
    // characters at 5 gives {5, 3, 0}.
    struct Counts {
        int change = 0;
        int changed = 0;
        int blockCount = 0;
        std::vector<std::vector<int>> changes;
    };
    Counts counts;

    // The slots are connected here, after the editor and its document exist, and capture this so
    // that they write to the fixture's counts. They also count what setPlainText emits, which is
    // why tests call resetCounts() between loading a text and the edit they measure.
    void SetUp() override {
        KaObject::connect(&doc, &KaTextDocument::contentsChange, [this](int p, int r, int a) {
            ++counts.change;
            counts.changes.push_back({p, r, a});
        });
        KaObject::connect(&doc, &KaTextDocument::contentsChanged, [this] { ++counts.changed; });
        KaObject::connect(&doc, &KaTextDocument::blockCountChanged, [this] { ++counts.blockCount; });
    }
    // Assigning a fresh Counts empties the recorded argument lists together with the numbers, so
    // changes[0] is again the first change after the reset.
    void resetCounts() { counts = Counts{}; }
};

// Pins the values a new editor starts with, before any text or theme is set. The style sheets are
// compared as whole strings, so a changed colour, order or space in the generated sheet fails
// here.
TEST_F(CodeEditorTest, NewEditorDefaultsAndSheets) {
    EXPECT_FALSE(edit.wordWrap());
    EXPECT_EQ(edit.getFont().family, U"Consolas");
    EXPECT_EQ(edit.getFont().pointSize, 10);
    EXPECT_EQ(edit.getFont().weight, 500);
    EXPECT_EQ(edit.lineHeightPx(), 20);
    ASSERT_NE(edit.verticalScrollBar(), nullptr);
    ASSERT_NE(edit.horizontalScrollBar(), nullptr);
    EXPECT_FALSE(edit.verticalScrollBar()->getVisible());
    EXPECT_FALSE(edit.horizontalScrollBar()->getVisible());
    ASSERT_GE(edit.classHierarchy().size(), 2u);
    EXPECT_EQ(edit.classHierarchy()[0], "KaCodeEditor");
    EXPECT_EQ(edit.classHierarchy()[1], "KaPlainTextEdit");
    EXPECT_EQ(edit.className(), "KaCodeEditor");
    EXPECT_EQ(edit.getStyleSheet(),
              "KaCodeEditor { background-color: rgb(255, 255, 255); border-color: rgb(220, 224, 232); border-width: "
              "1px; border-radius: 10px; padding: 10px 12px 10px 12px; color: rgb(24, 28, 36);}");
    EXPECT_EQ(edit.verticalScrollBar()->getStyleSheet(),
              "KaScrollBar { background-color: rgb(236, 236, 236); border-color: rgb(236, 236, 236); "
              "background-color-disabled: rgb(236, 236, 236); border-color-disabled: rgb(236, 236, 236); "
              "border-width: 0px; border-radius: 6px; padding: 3px; thumb-color: rgb(200, 200, 200); "
              "thumb-border-color: rgb(200, 200, 200); thumb-color-hover: rgb(170, 170, 170); "
              "thumb-border-color-hover: rgb(170, 170, 170); thumb-color-pressed: rgb(170, 170, 170); "
              "thumb-border-color-pressed: rgb(170, 170, 170); thumb-color-disabled: rgb(236, 236, 236); "
              "thumb-border-color-disabled: rgb(236, 236, 236); thumb-radius: 5px; thumb-min-length: 30px;}");
    EXPECT_EQ(edit.horizontalScrollBar()->getStyleSheet(), edit.verticalScrollBar()->getStyleSheet());
    EXPECT_EQ(edit.focusedBorderColor(), (KaColor{59, 130, 246}));
    // Intervals are in microseconds: 250 ms for the fold refresh, 15 ms for the highlight slices
    // and 30 ms for the automatic scrolling.
    EXPECT_EQ(edit.foldRefreshTimer()->intervalUs(), 250000);
    EXPECT_EQ(edit.highlightTimer()->intervalUs(), 15000);
    EXPECT_EQ(edit.autoScrollTimer()->intervalUs(), 30000);
}

TEST_F(CodeEditorTest, UndoAcrossManyStepsRestoresTheTextAndTheDocument) {
    std::string text;
    // Three lines a round make 240 lines, and the final line break adds an empty one, so the
    // random edits meet braces and line joins throughout.
    for (int i = 0; i < 80; ++i)
        text += "if (x" + std::to_string(i) + ") {\n  y();\n}\n";
    edit.setPlainText(text);
    edit.requestFocusOwnership_();
    // The seed differs from run to run, so the edits do too. The callback compares the document
    // with the piece table in both text and line count, since a mirror could hold the right
    // characters and still have its blocks split wrongly.
    expectUndoRestoresEveryStep(edit, 90, std::random_device{}(), [this] {
        ASSERT_EQ(doc.toPlainText(), edit.toPlainText()) << "the mirror follows every restore";
        ASSERT_EQ(doc.blockCount(), static_cast<int>(edit.pieceTable().lineCount()));
    });
}

TEST_F(CodeEditorTest, EditsReachTheDocumentWithTheirSignalCounts) {
    edit.setPlainText("hello\nworld");
    resetCounts();
    edit.setCursorPosition(2);
    typeText(edit, "x");
    EXPECT_EQ(counts.change, 1);
    EXPECT_EQ(counts.changed, 1);
    EXPECT_EQ(doc.toPlainText(), "hexllo\nworld");

    resetCounts();
    // Position 8 lies just behind the w of "hexllo\nworld". The inserted text brings one line
    // break, so the block count signal comes once, and the single change reports 3 added
    // characters.
    edit.insertTextAt(8, "a\nb");
    EXPECT_EQ(doc.toPlainText(), "hexllo\nwa\nborld");
    EXPECT_EQ(counts.blockCount, 1);
    ASSERT_EQ(counts.change, 1);
    EXPECT_EQ(counts.changes[0][2], 3);
    EXPECT_EQ(counts.changed, 1);

    resetCounts();
    // Positions 5, 6 and 7 hold the o, the line break and the w, so the erase joins two lines:
    // "hexll" followed by "a\nborld".
    edit.eraseTextAt(5, 3); // "o\nw"
    EXPECT_EQ(doc.toPlainText(), "hexlla\nborld");
    EXPECT_EQ(counts.change, 1);
    EXPECT_EQ(counts.changes[0], (std::vector<int>{5, 3, 0}));

    // A removal past 16383 characters across lines replaces the document's text.
    edit.setPlainText(std::string(20000, 'a') + "\n" + std::string(10, 'b'));
    resetCounts();
    // The extra character is the line break, so the whole first line goes and the ten b's become
    // the first line. However the document carries this out, listeners must still see one change,
    // starting at position 0.
    edit.eraseTextAt(0, 20000 + 1);
    EXPECT_EQ(doc.toPlainText(), std::string(10, 'b'));
    ASSERT_EQ(counts.change, 1);
    EXPECT_EQ(counts.changes[0][0], 0);
    EXPECT_EQ(edit.toPlainText(), doc.toPlainText());
}

TEST_F(CodeEditorTest, AppendJoinsWithOneLineBreak) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The three cases decide the separator: text without a final line break gets one, text that
    // ends in one gets no second, and an empty editor gets none, so its first line is not blank.
    for (const Case& c : {Case{"a", "a\nb"}, Case{"a\n", "a\nb"}, Case{"", "b"}}) {
        edit.setPlainText(c.before);
        edit.appendPlainText("b");
        EXPECT_EQ(edit.toPlainText(), c.after) << c.before;
        EXPECT_EQ(doc.toPlainText(), c.after) << c.before;
    }
}

TEST_F(CodeEditorTest, TrimsThroughTheDocumentAndUndoReachIt) {
    edit.setPlainText("one\ntwo\nthree");
    KaTextCursor cursor(&doc);
    // Moving down one block and then to its start, both with the anchor kept, selects from 0 to 4:
    // "one" and its line break. Removing that range takes the line away without leaving an empty
    // one.
    cursor.movePosition(KaTextCursor::Down, KaTextCursor::KeepAnchor, 1);
    cursor.movePosition(KaTextCursor::StartOfBlock, KaTextCursor::KeepAnchor);
    // This edit runs the other way round from the usual one: it is made on the document, and the
    // editor has to take it over.
    doc.removeText(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
    EXPECT_EQ(edit.toPlainText(), "two\nthree");

    edit.setCursorPosition(3);
    typeText(edit, "!");
    EXPECT_EQ(doc.toPlainText(), "two!\nthree");
    // The typed character is undone on top of a text the document has trimmed, so the history must
    // fit the shorter text. The undo brings back "two\nthree" and not the line that was trimmed;
    // the call with true below redoes the character.
    ctrlKey(edit, 'z');
    EXPECT_EQ(edit.toPlainText(), "two\nthree");
    EXPECT_EQ(doc.toPlainText(), "two\nthree");
    ctrlKey(edit, 'z', true);
    EXPECT_EQ(doc.toPlainText(), "two!\nthree");
}

TEST_F(CodeEditorTest, RandomEditsKeepTheMirrorWithWrapOffAndOn) {
    // The fixed seed makes a failure repeatable. Adding or removing a call to random() shifts the
    // whole sequence of edits that follows.
    std::mt19937 random(29);
    const std::vector<std::string> pieces{"a", "\n", "xy\nz", "é", "{\n}", "\r", "\n\n", "word "};
    edit.setPlainText("start\n");
    // The second pass goes on with the text the first one left, so turning wrap on is tested on a
    // large, irregular text and not on a fresh one.
    for (bool wrap : {false, true}) {
        edit.setWordWrap(wrap);
        for (int i = 0; i < 5000; ++i) {
            const std::uint64_t size = edit.pieceTable().length();
            // The remainder by size + 1 lets the position be the very end. An erase takes 0 to 5
            // characters, so empty erases and erases reaching past the end of the text occur too.
            const std::uint64_t at = size == 0 ? 0 : random() % (size + 1);
            if (random() % 3 == 0 && size > 0)
                edit.eraseTextAt(at, random() % 6);
            else
                edit.insertTextAt(at, pieces[random() % pieces.size()]);
        }
        EXPECT_EQ(doc.toPlainText(), edit.toPlainText()) << "wrap " << wrap;
        // The longest line, kept edit by edit, equals a recount of every line.
        std::int64_t longest = 0;
        for (int line = 0; line < edit.pieceTable().lineCount(); ++line)
            longest = std::max(longest, edit.pieceTable().lineLength(line));
        edit.computeScrollLayout_();
        // The width in pixels is the longest line's length times the character width. An erase
        // that shortens the longest line is the hard case, as the next longest must then be found.
        EXPECT_EQ(edit.longestLineWidth_(), longest * edit.charWidth()) << "wrap " << wrap;
    }
}

// Plays a log window: 10000 appended lines, trims at the top, a view that follows the end and then
// one that is scrolled away. The highlighter has the document as its parent.
TEST_F(CodeEditorTest, LogScenario) {
    CountingHighlighter* highlighter = new CountingHighlighter(&doc);
    edit.setReadOnly(true);
    edit.setFoldingEnabled(false);
    edit.setSyntaxHighlighter(highlighter);
    int maxCalls = 0;
    int keptRow = -1;
    for (int i = 0; i < 10000; ++i) {
        // Taken before the append, because afterwards the end has moved. A view within 60 rows of
        // the last line counts as following it.
        const bool pinned = doc.blockCount() <= 1 || edit.firstVisibleRow() >= doc.blockCount() - 60;
        if (i == 6000) {
            edit.setFirstVisibleRow(100); // the user scrolled away
            keptRow = 100;
        }
        const int before = highlighter->calls;
        edit.appendPlainText("12:00:00 line " + std::to_string(i));
        // Measured before the trim below, so that it covers the append alone. The limit of 2 calls
        // checked at the end means that the cost of a new line does not grow with the length of
        // the log.
        maxCalls = std::max(maxCalls, highlighter->calls - before);
        if (doc.blockCount() > 5100) {
            KaTextCursor cursor(&doc);
            // The trim starts at 5101 blocks and goes down 5101 - 5000 = 101 blocks, so the
            // selection covers the 101 oldest lines and leaves 5000. Trimming in batches keeps the
            // count between 5000 and 5100 and spares a removal per line.
            cursor.movePosition(KaTextCursor::Down, KaTextCursor::KeepAnchor, doc.blockCount() - 5000);
            cursor.movePosition(KaTextCursor::StartOfBlock, KaTextCursor::KeepAnchor);
            doc.removeText(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
        }
        // From the scroll at 6000 on, the caret is left alone and row 100 must stay the first row,
        // through appends and trims alike. What stays is the row number, not the line shown in it.
        // Before that, moving the caret to the end makes the view follow.
        if (i >= 6000)
            EXPECT_EQ(edit.firstVisibleRow(), keptRow) << i;
        else if (pinned)
            edit.setCursorPosition(edit.pieceTable().length());
    }
    EXPECT_LE(doc.blockCount(), 5100);
    EXPECT_GE(doc.blockCount(), 5000);
    EXPECT_EQ(doc.block(doc.blockCount() - 1).text(), "12:00:00 line 9999");
    EXPECT_EQ(edit.toPlainText(), doc.toPlainText());
    EXPECT_LE(maxCalls, 2);

    // Editing keys change nothing on the read-only view; copy, selection and wheel work.
    const KaString text = edit.toPlainText();
    edit.setCursorPosition(0);
    for (int key : {keys::Tab, keys::Return})
        pressKey(edit, key);
    // The two flags after the key are Ctrl and Shift, so this is Shift+Tab; the closing brace
    // follows without and with Ctrl, then a paste. None of them may get past the read-only state.
    pressKey(edit, keys::Tab, false, true);
    pressKey(edit, '}', false, false, '}');
    pressKey(edit, '}', true, false, '}');
    ctrlKey(edit, 'v');
    EXPECT_EQ(edit.toPlainText(), text);
    pressKey(edit, keys::End, false, true);
    EXPECT_TRUE(edit.hasSelection());
    edit.setFirstVisibleRow(50);
    // One notch of -120 moves the view down by one row, from 50 to 51, with the pointer inside the
    // editor at 100, 100.
    EXPECT_TRUE(wheel(edit, -120, false, 100, 100));
    EXPECT_EQ(edit.firstVisibleRow(), 51);
}

// The read-only log view of 200 lines: the page keys turn the shown rows a page, caret
// and view alike, the scroll bar following; Ctrl+Home and Ctrl+End reach the ends, and
// Ctrl with a page key is left to the parents.
TEST_F(CodeEditorTest, PageKeysTurnTheShownRowsOfAReadOnlyLog) {
    edit.setReadOnly(true);
    edit.setFoldingEnabled(false);
    edit.setPlainText(numberedLines(200));
    const int page = edit.rowsPerPage_(edit.computeScrollLayout_());
    const int largest = edit.largestFirstRow_(edit.computeScrollLayout_());
    ASSERT_GT(page, 3);
    ASSERT_EQ(largest, 200 - page);
    // Checks view, scroll bar and caret together after each step, as they can drift apart one by
    // one. It also expects no selection, so it cannot be used after a key with Shift.
    const auto expectView = [&](const char* step, int firstRow, int caretLine, int column) {
        EXPECT_EQ(edit.firstVisibleRow(), firstRow) << step;
        EXPECT_EQ(edit.verticalScrollBar()->value(), firstRow) << step;
        EXPECT_EQ(edit.cursorInfo().line, caretLine) << step;
        EXPECT_EQ(edit.cursorInfo().column, column) << step;
        EXPECT_FALSE(edit.hasSelection()) << step;
    };
    // Following the end, as the log does.
    EXPECT_TRUE(pressKey(edit, keys::End, true));
    expectView("Ctrl+End", largest, 199, 8);
    EXPECT_TRUE(pressKey(edit, keys::PageUp));
    expectView("PageUp from the end", largest - page, 199 - page, 8);
    EXPECT_TRUE(pressKey(edit, keys::Home, true));
    expectView("Ctrl+Home", 0, 0, 0);
    EXPECT_TRUE(pressKey(edit, keys::PageDown));
    expectView("PageDown", page, page, 0);
    EXPECT_TRUE(pressKey(edit, keys::PageDown));
    expectView("PageDown again", 2 * page, 2 * page, 0);
    EXPECT_FALSE(pressKey(edit, keys::PageDown, true));
    EXPECT_FALSE(pressKey(edit, keys::PageUp, true));
    expectView("Ctrl with a page key", 2 * page, 2 * page, 0);
    EXPECT_TRUE(pressKey(edit, keys::PageUp, false, true));
    EXPECT_EQ(edit.selectedText(),
              edit.pieceTable().substr(edit.pieceTable().lineStart(page),
                                       edit.pieceTable().lineStart(2 * page) - edit.pieceTable().lineStart(page)));
    // Scrolled away by the wheel, the caret turns the page on screen.
    edit.setCursorPosition(edit.pieceTable().lineStart(150));
    edit.setFirstVisibleRow(10);
    EXPECT_TRUE(pressKey(edit, keys::PageDown));
    expectView("PageDown with the caret out of view", 10 + page, 10 + 2 * page - 1, 0);
    // Without the focus the keys are not the view's.
    edit.setFocusState_(false);
    EXPECT_FALSE(pressKey(edit, keys::PageDown));
}

// Collapsed lines are no rows to turn: a page down from the top lands on the document
// line the page's shown row holds.
TEST_F(CodeEditorTest, PageKeysSkipCollapsedLines) {
    edit.setPlainText("0\n1\n2 {\n3\n4\n5 }\n" + numberedLines(100));
    // Finds the fold regions at once instead of waiting for the timer; toggleFoldAtLine needs them
    // to exist.
    edit.refreshFolding_();
    ASSERT_TRUE(edit.toggleFoldAtLine(2));
    const int page = edit.rowsPerPage_(edit.computeScrollLayout_());
    ASSERT_GT(page, 3);
    edit.setCursorPosition(0);
    EXPECT_TRUE(pressKey(edit, keys::PageDown));
    EXPECT_EQ(edit.cursorInfo().line, page + 3);
    EXPECT_EQ(edit.firstVisibleRow(), page);
    EXPECT_TRUE(pressKey(edit, keys::PageUp));
    EXPECT_EQ(edit.cursorInfo().line, 0);
    EXPECT_EQ(edit.firstVisibleRow(), 0);
}

// A tilt of the wheel scrolls across as Shift and the wheel do, and leaves the rows as
// they are; an upright turn scrolls the rows only.
TEST_F(CodeEditorTest, TheTiltScrollsAcrossAsShiftAndTheWheelDo) {
    KaString text;
    for (int line = 0; line < 100; ++line)
        text += KaString(std::string(300, 'x')) + "\n";
    edit.setPlainText(text);
    struct Case {
        const char* name;
        bool shift;
        bool sideways;
        int delta;
        int rowStep;    // -1, 0 or +1
        int acrossStep; // -1, 0 or +1
    };
    // Shift and a tilt together must scroll across in the same direction as either alone, neither
    // cancelling the other nor moving the rows.
    const Case cases[] = {
        {"a notch down", false, false, -120, 1, 0},     {"a notch up", false, false, 120, -1, 0},
        {"a tilt right", false, true, -120, 0, 1},      {"a tilt left", false, true, 120, 0, -1},
        {"Shift, notch down", true, false, -120, 0, 1}, {"Shift and a tilt right", true, true, -120, 0, 1},
    };
    // Reduces a movement to its direction, so the cases do not depend on how many pixels a notch
    // scrolls across.
    const auto sign = [](long long v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    for (const Case& c : cases) {
        edit.setFirstVisibleRow(50);
        // Column 150 of 300 puts the caret in the middle of a wide line, which leaves room to
        // scroll left as well as right. The assertion below makes sure that the view does not
        // start at the left edge, where a tilt to the left could change nothing.
        edit.setCursorPosition(edit.pieceTable().lineStart(50) + 150);
        edit.ensureCursorVisibleForCode_();
        const int row = edit.firstVisibleRow();
        const int across = edit.horizontalOffset();
        ASSERT_GT(across, 0) << c.name;
        EXPECT_TRUE(wheel(edit, c.delta, c.shift, 100, 100, c.sideways)) << c.name;
        EXPECT_EQ(sign(edit.firstVisibleRow() - row), c.rowStep) << c.name;
        EXPECT_EQ(sign(static_cast<long long>(edit.horizontalOffset()) - across), c.acrossStep) << c.name;
    }
}

// ---- Folding ----

// The fold refresh that follows a change by 250 ms shows the caret only when it changed the
// rows or moved the caret: a view the reader turned or tilted meanwhile stays where it is.
TEST_F(CodeEditorTest, TheFoldRefreshAfterAChangeKeepsAViewScrolledMeanwhile) {
    struct Case {
        const char* name;
        bool folding;
        int delta;
        bool sideways;
    };
    const Case cases[] = {
        {"a tilt right, folding on", true, -120, true},
        {"a tilt right, folding off", false, -120, true},
        {"three notches up, folding on", true, 360, false},
        {"three notches up, folding off", false, 360, false},
    };
    const KaString wide(std::string(300, 'x'));
    for (const Case& c : cases) {
        edit.setFoldingEnabled(c.folding);
        KaString text;
        for (int line = 0; line < 100; ++line)
            text += wide + "\n";
        edit.setPlainText(text + wide);
        // The caret goes to column 0 of the last line. Were the refresh to show it again, a tilted
        // view would jump back to the left and one turned upwards would jump down.
        edit.setCursorPosition(edit.pieceTable().lineStart(100));
        edit.ensureCursorVisibleForCode_();
        // The timer started by loading the text must run out first, so that the one seen active
        // below belongs to the append alone.
        ASSERT_TRUE(pumpUntil(app, [&] { return !edit.foldRefreshTimer()->isActive(); })) << c.name;
        edit.appendPlainText("next");
        ASSERT_TRUE(edit.foldRefreshTimer()->isActive()) << c.name;
        ASSERT_TRUE(wheel(edit, c.delta, false, 100, 100, c.sideways)) << c.name;
        const int row = edit.firstVisibleRow();
        const int across = edit.horizontalOffset();
        ASSERT_TRUE(c.sideways ? across > 0 : row < 90) << c.name;
        // The wheel turned while the refresh was pending. Row and offset were noted after that
        // turn, so they must be the same once the refresh has run.
        ASSERT_TRUE(pumpUntil(app, [&] { return !edit.foldRefreshTimer()->isActive(); })) << c.name;
        EXPECT_EQ(edit.firstVisibleRow(), row) << c.name;
        EXPECT_EQ(edit.horizontalOffset(), across) << c.name;
        EXPECT_EQ(edit.horizontalScrollBar()->value(), across) << c.name;
    }

    // A collapsed region whose start line moved comes back expanded: the rows changed, so
    // the refresh brings the caret back into view.
    edit.setFoldingEnabled(true);
    edit.setPlainText("0\n1\n2 {\n3\n4\n5 }\n" + numberedLines(100));
    edit.refreshFolding_();
    ASSERT_TRUE(edit.toggleFoldAtLine(2));
    edit.setCursorPosition(edit.pieceTable().lineStart(1));
    edit.ensureCursorVisibleForCode_();
    ASSERT_TRUE(wheel(edit, -120 * 20, false, 100, 100));
    edit.insertTextAt(0, "x\n");
    const int caretLine = edit.cursorInfo().line;
    ASSERT_LT(caretLine, edit.firstVisibleRow());
    ASSERT_TRUE(pumpUntil(app, [&] { return !edit.foldRefreshTimer()->isActive(); }));
    EXPECT_FALSE(edit.foldRegions()[0].collapsed);
    EXPECT_EQ(edit.firstVisibleRow(), caretLine) << "the caret is not back in view";
}

TEST_F(CodeEditorTest, FoldRegionsSkipCommentsAndStrings) {
    struct Case {
        const char* text;
        // A region is written as start line, end line and collapsed flag, with lines counted from
        // 0.
        std::vector<KaCodeEditor::FoldRegion> regions;
    };
    const std::vector<Case> cases{
        {"a {\n}", {{0, 1, false}}},
        {"{ }", {}},
        {"}\n{", {}},
        {"// {\n}\n/* {\n } */", {}},
        {"\"{\n\" '{'\n}", {}},
        {"\"a\\\"{\" {\n}", {{0, 1, false}}},
        {"\"a\\\\\" {\n}", {{0, 1, false}}},
        {"/*\n\n*/ {\n}", {{2, 3, false}}},
        {"\n\n\n{{\n\n\n\n}\n\n}", {{3, 9, false}, {3, 7, false}}},
    };
    for (const Case& c : cases) {
        edit.setPlainText(c.text);
        EXPECT_EQ(edit.parseFoldRegions_(), c.regions) << c.text;
    }
    edit.setPlainText("\n\n\n{{\n\n\n\n}\n\n}");
    edit.refreshFolding_();
    EXPECT_EQ(edit.foldRegionIndexForStartLine_(3), 0);
    EXPECT_EQ(edit.foldRegionIndexForStartLine_(4), -1);
}

TEST_F(CodeEditorTest, CollapsingMapsRowsAndMovesTheCursor) {
    edit.setPlainText("0\n1\n2 {\n3\n4\n5 }\n6\n7\n8\n9");
    edit.refreshFolding_();
    edit.setCursorPosition(edit.pieceTable().lineStart(4) + 1);
    ASSERT_TRUE(edit.toggleFoldAtLine(2));
    EXPECT_EQ(edit.visibleLineCount_(), 7);
    for (int line : {3, 4, 5})
        EXPECT_EQ(edit.visibleRowForDocumentLine_(line), -1);
    EXPECT_EQ(edit.visibleRowForDocumentLine_(6), 3);
    EXPECT_EQ(edit.anchorVisibleRowForDocumentLine_(4), 2);
    EXPECT_EQ(edit.cursorInfo().line, 2);
    EXPECT_EQ(edit.cursorPosition(), edit.pieceTable().lineStart(2) + 1);
    pressKey(edit, keys::Down);
    EXPECT_EQ(edit.cursorInfo().line, 6);

    // A refresh keeps the region collapsed while it starts on the same line.
    edit.setCursorPosition(0);
    typeText(edit, "x");
    edit.refreshFolding_();
    EXPECT_TRUE(edit.foldRegions()[0].collapsed);
}

TEST_F(CodeEditorTest, FoldPreviewTextAndItsCut) {
    edit.setPlainText("a {\n\tb\n}");
    edit.refreshFolding_();
    ASSERT_EQ(edit.foldRegions().size(), 1u);
    // The title counts lines from 1, so the region from 0 to 2 reads 1-3. A blank line follows,
    // then the region's text with its tab shown as four spaces.
    EXPECT_EQ(edit.foldRegionPreviewText_(edit.foldRegions()[0]), "Click to collapse lines 1-3\n\na {\n    b\n}");
    std::string longText = "f {\n" + numberedLines(60) + "\n}";
    edit.setPlainText(longText);
    edit.refreshFolding_();
    const KaString preview = edit.foldRegionPreviewText_(edit.foldRegions()[0]);
    EXPECT_EQ(std::count(preview.begin(), preview.end(), '\n'), 2 + 49 + 1);
    EXPECT_TRUE(preview.ends_with("\nline 48\n..."));
    // A region starting outside the text gives the title alone. Its numbers are just raised by
    // one, -1 to 0 and 5 to 6, without being brought into range.
    EXPECT_EQ(edit.foldRegionPreviewText_({-1, 5, true}), "Click to expand lines 0-6");
}

// ---- Input ----

TEST_F(CodeEditorTest, TabAndShiftTabIndentation) {
    struct Case {
        const char* text;
        std::uint64_t cursor;
        int key;
        bool shift;
        const char* expected;
    };
    // Tab fills up to the next multiple of 4: column 5 takes 3 spaces and column 8 takes 4. A tab
    // character counts as a full stop, so 4 spaces follow it. Shift+Tab removes up to 4 leading
    // spaces or one tab character, and the key 0xFE20 does the same without Shift.
    const std::vector<Case> cases{
        {"abcde", 5, keys::Tab, false, "abcde   "},
        {"abcdefgh", 8, keys::Tab, false, "abcdefgh    "},
        {"\t", 1, keys::Tab, false, "\t    "},
        {"      x", 7, keys::Tab, true, "  x"},
        {"\tx", 2, 0xFE20, false, "x"},
        {"q", 1, keys::Tab, true, "q"},
    };
    for (const Case& c : cases) {
        edit.setPlainText(c.text);
        edit.setCursorPosition(c.cursor);
        pressKey(edit, c.key, false, c.shift);
        EXPECT_EQ(edit.toPlainText(), c.expected) << c.text;
        EXPECT_EQ(doc.toPlainText(), c.expected) << c.text;
    }
    // The earlier cases did change their texts, so an empty history here also means that
    // setPlainText starts a new one.
    EXPECT_TRUE(edit.undoHistory().empty()); // "q" with Shift+Tab records nothing
}

TEST_F(CodeEditorTest, ReturnAndClosingBraceIndent) {
    edit.setPlainText("  f() {}");
    // Position 7 is between the two braces. Return opens a line indented by the 2 spaces of the
    // current one plus 4, and puts the closing brace on a line of its own at 2. The caret ends at
    // 7 + 1 + 6 = 14.
    edit.setCursorPosition(7);
    pressKey(edit, keys::Return);
    EXPECT_EQ(edit.toPlainText(), "  f() {\n      \n  }");
    EXPECT_EQ(edit.cursorPosition(), 14u);

    edit.setPlainText("g {\n    x\n        ");
    edit.setCursorPosition(edit.pieceTable().length());
    // On a line of spaces alone the brace takes the indentation of the line that opened the block,
    // here 0 instead of 8. Behind other text, as in "a b", it is simply typed and the line's
    // indentation stays.
    pressKey(edit, '}', false, false, '}');
    EXPECT_EQ(edit.toPlainText(), "g {\n    x\n}");
    edit.setPlainText("a b");
    edit.setCursorPosition(3);
    pressKey(edit, '}', false, false, '}');
    EXPECT_EQ(edit.toPlainText(), "a b}");
}

TEST_F(CodeEditorTest, KeysOnDisabledOrReadOnlyEditorsEditNothing) {
    // Mode 0 is read-only but enabled, mode 1 is disabled but writable. Both flags are set back at
    // the end of a round, so each state is tested by itself.
    for (int mode = 0; mode < 2; ++mode) {
        edit.setPlainText("a {");
        edit.setCursorPosition(3);
        edit.setReadOnly(mode == 0);
        edit.setEnable(mode != 1);
        for (int key : {keys::Tab, keys::Return, keys::KeypadEnter})
            pressKey(edit, key);
        pressKey(edit, '}', false, false, '}');
        EXPECT_EQ(edit.toPlainText(), "a {") << mode;
        edit.setReadOnly(false);
        edit.setEnable(true);
    }
}

// A letter held with Alt (a menu's letter; the window reads no text for it) types nothing
// and is left to the window; without Alt it types.
TEST_F(CodeEditorTest, ALetterHeldWithAltTypesNothing) {
    EXPECT_FALSE(pressKey(edit, 's', false, false, 0, true));
    EXPECT_EQ(edit.toPlainText(), "");
    pressKey(edit, 's');
    EXPECT_EQ(edit.toPlainText(), "s");
}

// On the grid (no display here: 8 pixels a byte) a click puts the caret on the character
// boundary nearer to it; halfway goes right, past the end goes to the line's end.
TEST_F(CodeEditorTest, ClicksGoToTheNearerCharacterBoundary) {
    edit.setPlainText("abcdef\nxy");
    ASSERT_EQ(edit.charWidth(), 8);
    const KaCodeEditor::ScrollLayout layout = edit.computeScrollLayout_();
    struct Case {
        int dx;
        int row;
        std::uint64_t caret;
    };
    // With 8 pixels a character, 19 is 2.375 characters and goes to 2, while 20 is exactly 2.5 and
    // goes to 3. The second line starts at position 7, so 13 pixels in gives 9, and a click left
    // of the text gives 7.
    for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 0}, Case{5, 0, 1}, Case{19, 0, 2}, Case{20, 0, 3}, Case{47, 0, 6},
                          Case{400, 0, 6}, Case{-30, 1, 7}, Case{13, 1, 9}, Case{400, 1, 9}}) {
        // Rows are 20 pixels high, so 5 pixels down from a row's top falls well inside it.
        click(edit, layout.textX + c.dx, layout.textY + 20 * c.row + 5);
        EXPECT_EQ(edit.cursorPosition(), c.caret) << "dx " << c.dx << " row " << c.row;
    }
}

TEST_F(CodeEditorTest, DoubleClickSelectsAsciiWords) {
    edit.setPlainText("ab_c12xy é end");
    edit.setFirstVisibleRow(0);
    const KaCodeEditor::ScrollLayout layout = edit.computeScrollLayout_();
    // The click falls in the fourth character, and the word grows to both sides over letters,
    // digits and the underscore up to the space. The second click hits that space, character 8,
    // and selects the whole text, which is a single line here.
    doubleClick(edit, layout.textX + 8 * 3 + 2, layout.textY + 5);
    EXPECT_EQ(edit.selectedText(), "ab_c12xy");
    doubleClick(edit, layout.textX + 8 * 8 + 2, layout.textY + 5);
    EXPECT_EQ(edit.selectedText(), edit.toPlainText());
}

TEST_F(CodeEditorTest, CompletionFromAProvider) {
    auto* model = new KaStandardItemModel(&host.root);
    auto* completer = new KaCompleter(&host.root);
    completer->setModel(model);
    edit.setCompleter(completer);
    int calls = 0;
    // The provider is asked from the second letter on: "a" alone causes no call. The items carry
    // the label, the text to insert and the tool tip; the second has an insert text that differs
    // from its label.
    edit.setCompletionProvider([&](KaCodeEditor*, const KaString& prefix, std::uint64_t, bool) {
        ++calls;
        KaList<KaCodeEditor::CompletionItem> items;
        items.push_back({prefix + "_one", "", "first"});
        items.push_back({prefix + "_two", "two()", ""});
        return items;
    });
    typeText(edit, "a");
    EXPECT_EQ(calls, 0);
    typeText(edit, "b");
    EXPECT_GE(calls, 1);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->item(1)->editText(), "two()");
    EXPECT_EQ(model->item(0)->toolTip(), "first");
    EXPECT_EQ(completer->completionPrefix(), "ab");
    // Accepting the label "ab_two" replaces the typed prefix "ab" with that item's insert text, so
    // "two()" stands alone and not behind the prefix.
    completer->activated("ab_two");
    EXPECT_EQ(edit.toPlainText(), "two()");
}

// ---- Layout ----

TEST_F(CodeEditorTest, LayoutOfGutterTextAreaAndBars) {
    KaCodeEditor::ScrollLayout layout = edit.computeScrollLayout_();
    EXPECT_EQ(edit.charWidth(), 8);
    // From the left: border 1, padding 12, then 8 and 36 for the gutter. The viewport width takes
    // off both borders, both paddings and the gutter's 44. The height is 300 less 2 for borders
    // and 20 for padding, 278.
    EXPECT_EQ(layout.textX, 1 + 12 + 8 + 36);
    EXPECT_EQ(layout.textY, 11);
    EXPECT_EQ(layout.viewportWidth, 400 - 2 - 24 - 44);
    EXPECT_EQ(layout.viewportHeight, 278);
    edit.setFoldingEnabled(false);
    EXPECT_EQ(edit.computeScrollLayout_().textX, 1 + 12 + 8 + 18);
    EXPECT_EQ(edit.verticalScrollBar()->maximum(), 0);

    edit.setPlainText(numberedLines(100));
    EXPECT_TRUE(edit.verticalScrollBar()->getVisible());
    // Only whole rows count for a page: 278 / 20 gives 13, so the last first row is 87.
    EXPECT_EQ(edit.verticalScrollBar()->maximum(), 100 - 13);
    // A line one character wider than the text area brings the horizontal bar, which
    // takes rows from the page.
    edit.setPlainText("w");
    layout = edit.computeScrollLayout_();
    EXPECT_FALSE(layout.horizontalScrollBarNeeded);
    // The division drops the remainder, so adding 1 gives the shortest line that no longer fits.
    // The width is taken from the layout just computed, as switching folding off has changed the
    // gutter.
    edit.setPlainText(std::string(static_cast<std::size_t>(layout.viewportWidth / 8 + 1), 'w'));
    layout = edit.computeScrollLayout_();
    EXPECT_TRUE(layout.horizontalScrollBarNeeded);
    EXPECT_EQ(layout.viewportHeight, 278 - 14);

    // A bar value written while the editor syncs does not move the view.
    edit.setPlainText(numberedLines(100));
    edit.setFirstVisibleRow(5);
    edit.syncScrollBar_();
    EXPECT_EQ(edit.verticalScrollBar()->value(), 5);
    // A value set on the bar from outside has to move the view, while the sync above, which writes
    // the view's own row to the bar, leaves it at 5.
    edit.verticalScrollBar()->setValue(9);
    EXPECT_EQ(edit.firstVisibleRow(), 9);
}

TEST_F(CodeEditorTest, HostileSizesThemesAndRanges) {
    KaCodeEditor::Theme theme;
    theme.borderRadius = -5;
    theme.scrollBarWidth = -20;
    edit.setTheme(theme);
    KaList<KaTextDiagnostic> diagnostics;
    // The diagnostics begin with start and length. They cover a start before the text, an end
    // whose sum does not fit an int, a negative length and a range inside another. They are set
    // while the editor is still empty, so positions must be fitted to the text later on.
    diagnostics.push_back({-100, 50, 2, "neg", {}});
    diagnostics.push_back({INT_MAX - 1, INT_MAX, 7, "huge", {}});
    diagnostics.push_back({0, -5, 1, "empty", {}});
    diagnostics.push_back({1, 3, 1, "overlap", {}});
    edit.setDiagnostics(diagnostics);
    KaList<KaTextExtraSelection> selections;
    {
        // The document lives only in this block, so the selection handed to the editor below holds
        // a cursor whose document has been destroyed.
        KaTextDocument gone;
        KaTextExtraSelection s;
        s.cursor = KaTextCursor(&gone);
        s.cursor.setPosition(0);
        s.charFormat.setBackground({1, 2, 3});
        selections.push_back(s);
    }
    edit.setExtraSelections(selections);
    // One line of 1048576 characters, one of 100000 braces that are never closed, then an open
    // string with stray carriage returns and bytes that are not valid UTF-8. These strain
    // measuring, folding and painting at once.
    edit.setPlainText(std::string(1 << 20, 'x') + "\n" + std::string(100000, '{') + "\n\"unbalanced /* \r\r\xff\xfe");
    // Zero, negative and tiny sizes leave no room for text, yet painting must still finish and
    // produce some calls. The last size goes back to normal for the edits below.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{-10, -10}, std::pair{3, 3}, std::pair{400, 300}}) {
        edit.resize(w, h);
        EXPECT_FALSE(paintCalls(edit).empty());
    }
    edit.setWordWrap(true);
    edit.insertTextAt(5, "a\nb");
    EXPECT_EQ(doc.toPlainText(), edit.toPlainText());
    edit.setWordWrap(false);
}

TEST_F(CodeEditorTest, HighlighterReplacementAndDestruction) {
    edit.setPlainText("1 2\n3");
    auto* first = new CountingHighlighter(&doc);
    edit.setSyntaxHighlighter(first);
    EXPECT_EQ(first->calls, 2);
    // Installing the same highlighter again runs no second pass, so the count stays at one call
    // for each of the 2 blocks.
    edit.setSyntaxHighlighter(first);
    EXPECT_EQ(first->calls, 2);
    auto* second = new CountingHighlighter(&doc);
    edit.setSyntaxHighlighter(second);
    // A replaced highlighter loses its document, so the edit below reaches the second one and
    // leaves the first one's count alone.
    EXPECT_EQ(first->document(), nullptr);
    typeText(edit, "4");
    EXPECT_EQ(first->calls, 2);
    edit.setSyntaxHighlighter(nullptr);
    const int calls = second->calls;
    typeText(edit, "5");
    EXPECT_EQ(second->document(), nullptr); // uninstalling detaches it from the document
    EXPECT_EQ(second->calls, calls);
    edit.setSyntaxHighlighter(second);
    // The highlighter is deleted while installed. The editor must drop its pointer, or the next
    // typed character would call into a destroyed object.
    delete second;
    typeText(edit, "6");
    EXPECT_EQ(edit.syntaxHighlighter(), nullptr);
    // From here on the fixture's doc reference must not be used. Typing has to work without a
    // document, and the next setPlainText provides a new one, read through edit.document().
    delete edit.document();
    typeText(edit, "7");
    edit.setPlainText("fresh\ntext");
    ASSERT_NE(edit.document(), nullptr);
    EXPECT_EQ(edit.document()->toPlainText(), "fresh\ntext");
}

// ---- Deferred highlighting ----

TEST_F(CodeEditorTest, LargeLoadColoursVisibleRowsThenSlices) {
    auto* highlighter = new CountingHighlighter(&doc);
    edit.setSyntaxHighlighter(highlighter);
    // Installing the highlighter has already run over the empty document, so the count starts
    // again at 0 for the load.
    highlighter->calls = 0;
    edit.setPlainText(numberedLines(1000, "row 1 with some padding "));
    // 13 rows per page: rows 0..21 plus 8 after them.
    EXPECT_EQ(highlighter->calls, 13 + 8 + 8 + 1);
    ASSERT_TRUE(highlighter->hasDeferredStart());
    ASSERT_TRUE(edit.highlightTimer()->isActive());
    edit.runHighlightSlice_();
    // One slice colours 256 blocks on top of the 30 coloured at load.
    EXPECT_EQ(highlighter->calls, 30 + 256);
    edit.hide();
    EXPECT_FALSE(edit.highlightTimer()->isActive());
    edit.show();
    ASSERT_TRUE(pumpUntil(app, [&] { return !highlighter->hasDeferredStart(); }));
    // The slices start at the top and do not skip the 30 blocks coloured at load, so the sum is 30
    // + 1000. Hiding stops the timer and showing resumes the work where it was, without running
    // any block a third time.
    EXPECT_EQ(highlighter->calls, 30 + 1000);
    // Scrolling over highlighted rows runs no pass.
    const int calls = highlighter->calls;
    // Row 987 is the last first row, 1000 lines less a page of 13, so the end of the text is
    // covered too.
    for (int row : {100, 500, 987})
        edit.verticalScrollBar()->setValue(row);
    EXPECT_EQ(highlighter->calls, calls);
}

TEST_F(CodeEditorTest, TypingAtTheTopOfAHugeTextStaysBounded) {
    auto* highlighter = new CountingHighlighter(&doc);
    edit.setSyntaxHighlighter(highlighter);
    edit.setPlainText(numberedLines(100000, "7 "));
    // At 256 blocks a slice, 100000 lines take about 391 slices, hence the long limit.
    ASSERT_TRUE(pumpUntil(
        app, [&] { return !highlighter->hasDeferredStart(); }, std::chrono::seconds(120)));
    edit.setCursorPosition(0);
    const int before = highlighter->calls;
    typeText(edit, "9");
    EXPECT_LE(highlighter->calls - before, 256);
    edit.insertTextAt(0, "8\n");
    ASSERT_TRUE(pumpUntil(
        app, [&] { return !highlighter->hasDeferredStart(); }, std::chrono::seconds(120)));
    // The ranges built up by load, typing and insertion are kept, then the whole text is
    // highlighted in one pass. Equal dumps show that the slices missed no block and left no range
    // at an old place after the lines shifted.
    const std::vector<std::string> settled = formatDump(doc);
    highlighter->rehighlightRangeInternal_(0, doc.blockCount() - 1, false);
    EXPECT_EQ(formatDump(doc), settled);
}

TEST_F(CodeEditorTest, AutoScrollWhileDraggingBelowTheText) {
    edit.setPlainText(numberedLines(200));
    const KaCodeEditor::ScrollLayout layout = edit.computeScrollLayout_();
    MouseEvent press(EventType::MousePress, layout.textX + 5, layout.textY + 5, 1);
    edit.mousePressEvent(&press);
    // The pointer stops 30 pixels below the text area and no further move is sent, so the rows
    // scrolled from here on come from the timer.
    MouseEvent move(EventType::MouseMove, layout.textX + 5, layout.textY + layout.viewportHeight + 30, 0);
    edit.mouseMoveEvent(&move);
    EXPECT_TRUE(edit.autoScrollTimer()->isActive());
    const int row = edit.firstVisibleRow();
    ASSERT_TRUE(pumpUntil(app, [&] { return edit.firstVisibleRow() >= row + 6; }));
    MouseEvent release(EventType::MouseRelease, layout.textX + 5, layout.textY + layout.viewportHeight + 30, 1);
    edit.mouseReleaseEvent(&release);
    EXPECT_FALSE(edit.autoScrollTimer()->isActive());
    EXPECT_TRUE(edit.hasSelection());
}

// ---- Painting ----

TEST_F(CodeEditorTest, PaintsOnlyVisibleColumnsAndDiagnosticWaves) {
    edit.setPlainText("abcdefghij");
    KaList<KaTextDiagnostic> diagnostics;
    // Start 3 and length 5 cover "defgh". The text is drawn in runs that break at the diagnostic's
    // edges, so that piece appears as a call of its own.
    diagnostics.push_back({3, 5, 2, "warn", {}});
    edit.setDiagnostics(diagnostics);
    const std::vector<std::string> calls = paintCalls(edit);
    const auto has = [&](const std::string& needle) {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string& c) { return c.find(needle) != std::string::npos; });
    };
    EXPECT_TRUE(has("'defgh'")) << calls.size();
    EXPECT_TRUE(has("#217.119.6"));

    edit.setDiagnostics({});
    // About 40 characters of this line fit the width. The limit on a call's length fails if the
    // whole line is handed to the painter and left to clipping.
    edit.setPlainText(std::string(1 << 20, 'q'));
    for (const std::string& call : paintCalls(edit))
        EXPECT_LT(call.size(), 2000u) << call.substr(0, 80);
}

} // namespace
