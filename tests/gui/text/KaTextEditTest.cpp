// The rich text editor without a native window (fallback text widths).
#include "PlainTextEditTestSupport.h"

#include "gui/text/KaTextEdit.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

using TextFormat = KaTextEdit::TextFormat;

// Runs as "text|b" (bold) or "text|" for compact comparisons; other flags as letters.
std::vector<std::string> runTexts(const KaTextEdit& edit) {
    std::vector<std::string> out;
    for (const KaTextEdit::Run& run : edit.runs()) {
        std::string flags;
        if (run.format.bold)
            flags += "b";
        if (run.format.italic)
            flags += "i";
        if (run.format.hasColor)
            flags += "c";
        out.push_back(run.text + "|" + flags);
    }
    return out;
}

TextFormat bold() {
    TextFormat format;
    format.bold = true;
    return format;
}

TextFormat italic() {
    TextFormat format;
    format.italic = true;
    return format;
}

// Members are built in declaration order: the application object first, then the root, then the
// editor that takes the root as its parent. Keep that order when adding members, since the
// editor's initializer uses root. Nothing here deletes the editor; its lifetime is left to its
// parent.
class TextEditTest : public ::testing::Test {
protected:
    KaCoreApplication app;
    KaWidget root{nullptr};
    KaTextEdit* edit = new KaTextEdit(&root);

    // Clears the read-only state an editor starts with and gives it the focus for key input.
    // ReadOnlyKeysChangeNothing asks for the focus alone, so that there only the read-only flag
    // can hold the keys back.
    void editable() {
        edit->setReadOnly(false);
        edit->requestFocusOwnership_();
    }
};

TEST_F(TextEditTest, NewEditorIsReadOnlyAndNamed) {
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->className(), "KaTextEdit");
    EXPECT_EQ(edit->classHierarchy()[0], "KaTextEdit");
    EXPECT_EQ(edit->classHierarchy()[1], "KaPlainTextEdit");
    EXPECT_TRUE(edit->runs().empty());
    EXPECT_TRUE(edit->lineFormats().empty());
    EXPECT_TRUE(edit->tables().empty());
}

TEST_F(TextEditTest, SetHtmlGivesRunsAndLineFormats) {
    edit->setHtml("<b>Bold</b> plain");
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"Bold|b", " plain|"}));
    EXPECT_EQ(edit->toPlainText(), "Bold plain");
    // Text without a line break is a single line, and so has a single format entry.
    EXPECT_EQ(edit->lineFormats().size(), 1u);
    // Allowed while read-only, like the plain-text setters.
    edit->setPlainText("x");
    EXPECT_EQ(edit->toPlainText(), "x");
}

TEST_F(TextEditTest, TypingTakesTheFormatBeforeTheCaret) {
    edit->setHtml("<b>Bold</b> plain");
    editable();
    // Offset 4 is the boundary between "Bold" and " plain". The byte before the caret decides, so
    // "er" lengthens the bold run and leaves the plain one alone.
    edit->setCursorPosition(4);
    typeText(*edit, "er");
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"Bolder|b", " plain|"}));
    // At offset 0 there is no byte before the caret, so the first run's format is taken instead.
    edit->setCursorPosition(0);
    typeText(*edit, "A");
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"ABolder|b", " plain|"}));
    edit->setCursorPosition(edit->pieceTable().length());
    typeText(*edit, "!");
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"ABolder|b", " plain!|"}));
}

TEST_F(TextEditTest, InsertIntoRunsSplitsAndJoins) {
    edit->setHtml("<b>abcd</b>");
    // Offset 2 lies inside the only run and the format differs, so "abcd" is cut into "ab" and
    // "cd" around the new run.
    edit->insertIntoRuns(2, 'x', italic());
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"ab|b", "x|i", "cd|b"}));
    // The runs now hold 5 bytes, so 5 is the very end; the format equals that of the last run,
    // which grows instead of gaining a neighbour.
    edit->insertIntoRuns(5, 'y', bold());
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"ab|b", "x|i", "cdy|b"}));
    edit->insertIntoRuns(0, 'z', italic());
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"z|i", "ab|b", "x|i", "cdy|b"}));
    // Offset 3 follows "z" (1 byte) and "ab" (2 bytes). The run ending there is bold, so the
    // italic byte joins the front of the italic "x" run that starts there.
    edit->insertIntoRuns(3, 'w', italic()); // at a run's end, the next run's format differs
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"z|i", "ab|b", "wx|i", "cdy|b"}));
    // The runs hold 8 bytes here, so 99 counts as the end. The last run is bold and cannot take an
    // italic byte.
    edit->insertIntoRuns(99, 'v', italic()); // past the end: a new last run
    EXPECT_EQ(runTexts(*edit).back(), "v|i");
}

TEST_F(TextEditTest, WholeTextInsertionEqualsByteByByte) {
    // The fixed seed gives the same sequence of edits in each test run, so a failing step number
    // can be reproduced.
    std::mt19937 random(28);
    const TextFormat formats[] = {TextFormat(), bold(), italic()};
    KaTextEdit reference(nullptr);
    for (int step = 0; step < 300; ++step) {
        std::uint64_t total = 0;
        for (const KaTextEdit::Run& run : edit->runs())
            total += run.text.size();
        // Yields 0 to total + 2, which covers each inner offset, the end itself and up to two
        // bytes past it. On the first step the runs are empty and the range is 0 to 2.
        const std::uint64_t position = random() % (total + 3);
        const TextFormat& format = formats[random() % 3];
        // One to four copies of one letter, which changes with the step and starts again at 'a'
        // after 26 steps.
        const std::string text(1 + random() % 4, static_cast<char>('a' + step % 26));
        // The second editor held the same runs after the last step; it gets the bytes one by one.
        for (std::size_t i = 0; i < text.size(); ++i)
            reference.insertIntoRuns(position + i, text[i], format);
        edit->insertIntoRuns(position, text, format);
        // Stops at the first difference, because the next step is only meaningful if both editors
        // start from equal runs.
        ASSERT_EQ(runTexts(*edit), runTexts(reference)) << step;
    }
}

TEST_F(TextEditTest, ErasingARunMergesItsNeighbours) {
    edit->setHtml("<b>ab</b>cd<b>ef</b>");
    editable();
    // Bytes 2 to 4 are exactly the plain run "cd". With it gone, two bold runs touch, and they
    // must become one, since neighbouring runs of equal format are kept joined.
    edit->setSelection(2, 4);
    pressKey(*edit, keys::Delete);
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"abef|b"}));
    EXPECT_EQ(edit->toPlainText(), "abef");
    // The largest 64-bit count: 1 plus it wraps round to 0, so an end found by simple addition
    // would lie before the start. The count has to be cut to the rest of the text, which leaves
    // only "a".
    edit->eraseTextAt(1, ~std::uint64_t{0});
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"a|b"}));
}

TEST_F(TextEditTest, InsertionInsideACharacterMovesToItsStart) {
    edit->setHtml("<b>\xC3\xA9</b>x");
    // Offset 1 falls between the two bytes of the accented letter. Inserting there would break the
    // character, so the "y" goes to offset 0 and takes the bold format of the first run.
    edit->insertTextAt(1, "y");
    EXPECT_EQ(edit->toPlainText(), "y\xC3\xA9x");
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"y\xC3\xA9|b", "x|"}));
}

TEST_F(TextEditTest, PlainSettersDropFormatting) {
    edit->setHtml("<h1>T</h1><table><tr><td>a</td></tr></table>");
    ASSERT_FALSE(edit->tables().empty());
    // The text passed in is the text already shown, so this proves that formatting goes even when
    // no character changes.
    edit->setPlainText(edit->toPlainText());
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{edit->toPlainText() + "|"}));
    EXPECT_TRUE(edit->lineFormats().empty());
    EXPECT_TRUE(edit->tables().empty());
    edit->setHtml("<b>x</b>");
    // Appending adds a line break before "y" and also strips the bold from the "x" that was there
    // before.
    edit->appendPlainText("y");
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"x\ny|"}));
    edit->setHtml("<b>x</b>");
    edit->clear();
    EXPECT_TRUE(edit->runs().empty());
    EXPECT_EQ(edit->toPlainText(), "");
}

TEST_F(TextEditTest, UndoAndRedoRestoreTheFormatting) {
    edit->setHtml("<b>ab</b><table><tr><td>c</td></tr></table>");
    // Taken before any edit, as the state that undo has to bring back.
    const std::vector<std::string> before = runTexts(*edit);
    const std::size_t lineFormats = edit->lineFormats().size();
    editable();
    // Selects everything, so the typed "z" replaces the table along with the text.
    edit->setSelection(0, edit->pieceTable().length());
    typeText(*edit, "z"); // into an empty text: the default format
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"z|"}));
    // One undo brings back both the text and its formats, so replacing a selection counts as one
    // step; a single redo applies it again.
    ctrlKey(*edit, 'z');
    EXPECT_EQ(runTexts(*edit), before);
    EXPECT_EQ(edit->lineFormats().size(), lineFormats);
    EXPECT_EQ(edit->tables().size(), 1u);
    ctrlKey(*edit, 'y');
    EXPECT_EQ(runTexts(*edit), (std::vector<std::string>{"z|"}));
}

TEST_F(TextEditTest, LineHeights) {
    KaFont font = edit->getFont();
    // Fixes the font size, because the pixel heights expected below depend on it.
    font.pointSize = 9;
    edit->setFont(font);
    edit->setHtml("<h1>Title</h1>plain<hr><span style=\"font-size: 4pt\">small</span>"
                  "<table border=\"1\" cellpadding=\"4\"><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>"
                  "</table>");
    std::vector<int> heights;
    for (int line = 0; line < edit->pieceTable().lineCount(); ++line)
        heights.push_back(edit->lineHeightForLine(line));
    // Heading, plain line, rule, small text. The 4pt line is as high as the plain one, so a
    // smaller font does not shrink a line.
    const std::vector<int> expected{34, 19, 12, 19};
    ASSERT_GE(heights.size(), 5u) << edit->toPlainText();
    EXPECT_EQ(std::vector<int>(heights.begin(), heights.begin() + 4), expected);
    ASSERT_EQ(edit->tables().size(), 1u);
    // A table occupies one line of the text, and that line's height spans both table rows.
    EXPECT_EQ(edit->lineHeightForLine(edit->tables()[0].line), 53);
}

TEST_F(TextEditTest, HostileGeometryStaysBounded) {
    // The sizes are the limits of a 32-bit int, where doubling or adding them would overflow, plus
    // a small negative border. The last table has a row without cells.
    edit->setHtml("<table border=\"2147483647\" cellpadding=\"2147483647\"><tr><td>a</td></tr></table>"
                  "<table border=\"-5\" cellpadding=\"-2147483648\"><tr><td>b</td></tr></table>"
                  "<table><tr></tr></table><span style=\"font-size: 2147483647pt; font-family: a-*-?\">big</span>");
    for (int line = 0; line < edit->pieceTable().lineCount(); ++line) {
        const int h = edit->lineHeightForLine(line);
        EXPECT_GE(h, 0);
        // 32767 is the largest signed 16-bit value.
        EXPECT_LE(h, 32767);
    }
    // "big" ends the markup, so its format is in the last run. Its size is capped at 256 and its
    // odd family name gives way to the editor's own.
    const KaTextEdit::Run& last = edit->runs().back();
    const KaFont font = edit->fontForFormat(last.format);
    EXPECT_EQ(font.pointSize, 256);
    EXPECT_EQ(font.family, edit->getFont().family);
    const std::vector<std::string> calls = paintCalls(*edit);
    EXPECT_EQ(calls.back(), "finalize");
    // "-2147" begins the most negative 32-bit values, which an overflowed coordinate in a paint
    // call would show.
    for (const std::string& c : calls)
        EXPECT_EQ(c.find("-2147"), std::string::npos) << c;
}

TEST_F(TextEditTest, ClicksAroundIndentedText) {
    edit->setHtml("<ul><li>item</li></ul>");
    ASSERT_GE(edit->lineFormats().size(), 1u);
    const int indent = edit->lineFormats()[0].indentLevel * KaTextEdit::kIndentStep;
    ASSERT_GT(indent, 0);
    // Halfway into the indentation there is no text, so the caret goes to the line's start.
    edit->updateCursorFromPosition(12 + indent / 2, 15); // left of the indentation
    EXPECT_EQ(edit->cursorPosition(), 0u);
    // Right of the text; the fallback estimate spreads a part over the whole width.
    edit->updateCursorFromPosition(1000, 15);
    // 4 is the length of "item": the bullet is painted but takes up no offset in the text.
    EXPECT_EQ(edit->cursorPosition(), 4u);
}

TEST_F(TextEditTest, WheelAndWrapKeepLogicalLines) {
    std::string html;
    for (int i = 0; i < 30; ++i)
        html += "line " + std::to_string(i) + " with some words to make it longer than the editor<br>";
    edit->setHtml(html);
    edit->setWordWrap(true);
    // Wrapping must not change this count, which stays one per logical line.
    EXPECT_EQ(edit->effectiveLineCount_(), edit->pieceTable().lineCount());
    // 120 units move one row, so -240 goes from row 0 to row 2 and +120 then returns to row 1.
    EXPECT_TRUE(wheel(*edit, -240));
    EXPECT_EQ(edit->firstVisibleRow(), 2);
    EXPECT_TRUE(wheel(*edit, 120));
    EXPECT_EQ(edit->firstVisibleRow(), 1);
    EXPECT_FALSE(wheel(*edit, 120, true));
    EXPECT_EQ(edit->firstVisibleRow(), 1);
    // Asks for 1000 rows, far more than the text has, so scrolling stops at the last possible row.
    // The check below is loose because that row depends on how many fit; one more step must not
    // move it.
    wheel(*edit, -120000);
    const int last = edit->firstVisibleRow();
    EXPECT_GT(last, 20);
    wheel(*edit, -120);
    EXPECT_EQ(edit->firstVisibleRow(), last);
}

TEST_F(TextEditTest, ReadOnlyKeysChangeNothing) {
    edit->setHtml("<b>keep</b> this");
    edit->requestFocusOwnership_();
    const std::vector<std::string> before = runTexts(*edit);
    edit->setCursorPosition(2);
    typeText(*edit, "typed");
    for (int key : {keys::Return, keys::BackSpace, keys::Delete})
        pressKey(*edit, key);
    for (char letter : {'v', 'x', 'z', 'y'})
        ctrlKey(*edit, letter);
    EXPECT_EQ(runTexts(*edit), before);
    EXPECT_EQ(edit->toPlainText(), "keep this");
    // Selecting changes no text, so it still works while read-only.
    EXPECT_TRUE(ctrlKey(*edit, 'a'));
    EXPECT_EQ(edit->selectedText(), "keep this");
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    // times must not be negative: the cast would turn it into a huge size.
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Hostile markup: each is shown, painted, scrolled, clicked and edited without a
// crash or a hang, and the runs still spell the text.
TEST_F(TextEditTest, HostileMarkupShowsAndPaints) {
    // The cases strain nesting depth, the number of cells, rows and tables, unclosed brackets, and
    // sizes beyond the number range.
    const std::string cases[] = {
        repeated("<b><i>", 100000) + "deep" + repeated("</i></b>", 100000),
        repeated("<ul><li>", 20000) + "nested list",
        repeated("<table><tr><td>", 1000) + "inner" + repeated("</td></tr></table>", 1000),
        "<table><tr>" + repeated("<td>c</td>", 100000) + "</tr></table>",
        "<table>" + repeated("<tr><td>r</td></tr>", 100000) + "</table>",
        repeated("<table><tr><td>t</td></tr></table>", 20000),
        repeated("<", 100000),
        "<p style=\"font-size: 99999999999999999999pt\">huge</p><font size=\"2147483647\">x</font>",
    };
    for (const std::string& html : cases) {
        // One editor takes all cases in turn, so the scroll position and caret left by one case
        // also meet the text of the next.
        edit->setHtml(html);
        const std::vector<std::string> calls = paintCalls(*edit);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "finalize");
        wheel(*edit, -120000);
        paintCalls(*edit);
        edit->updateCursorFromPosition(200, 100);
        edit->setReadOnly(false);
        edit->insertTextAt(edit->cursorPosition(), "typed");
        edit->eraseTextAt(0, 3);
        edit->setReadOnly(true);
        // Checked after the edits, because insertion and erasure must change the runs and the
        // plain text alike.
        KaString joined;
        for (const KaTextEdit::Run& run : edit->runs())
            joined += run.text;
        EXPECT_EQ(joined, edit->toPlainText());
    }
}

bool hasCall(const std::vector<std::string>& calls, const std::string& prefix) {
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST_F(TextEditTest, PaintsRulesListsTablesAndPlaceholder) {
    edit->setHtml("<hr><ul><li>item</li></ul><table border=\"1\"><tr><td>a</td><td>b</td></tr></table>");
    const std::vector<std::string> calls = paintCalls(*edit);
    // The content starts at 13,11 and is 394 wide, so it ends at 407. The rule keeps 4 pixels from
    // each side, 17 to 403, and lies 6 below the top.
    EXPECT_TRUE(hasCall(calls, "drawLine 17,17-403,17 #180.180.180 1")) << ::testing::PrintToString(calls);
    EXPECT_TRUE(hasCall(calls, "drawText ")); // the bullet and the cells
    bool bullet = false;
    int outlines = 0;
    for (const std::string& c : calls) {
        bullet = bullet || c.find("'\xE2\x80\xA2'") != std::string::npos;
        // Adds one for each rectangle in the border colour, so the two cells give 2.
        outlines += c.rfind("drawRect", 0) == 0 && c.find("#100.100.100 1") != std::string::npos;
    }
    EXPECT_TRUE(bullet);
    EXPECT_EQ(outlines, 2);
    KaTextEdit empty(nullptr);
    empty.setPlaceholderText("nothing yet");
    EXPECT_TRUE(hasCall(paintCalls(empty), "drawText 13,11,394,21 'nothing yet' 36 #160.160.160"));
}

} // namespace
