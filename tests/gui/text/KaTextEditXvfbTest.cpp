// The rich text editor in a real window on the private X server: the pixels of a
// formatted text and the clipboard of a read-only editor.
#include "PlainTextEditTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/text/KaTextEdit.h"
#include "support/KaXvfbWindowFixture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

// Window, editor and grabbed image share this size. It is also the row stride in Shot::at(), so a
// grab of another width would be read at the wrong places.
constexpr int kWidth = 420;
constexpr int kHeight = 400;

// The pixels lie row by row from the top left: at(5, 2) reads index 2 * 420 + 5 = 845. at() does
// not check its arguments, while any() clips its box to the window first. The box excludes x1 and
// y1, and an empty one gives false.
struct Shot {
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const { return pixels[static_cast<std::size_t>(y * kWidth + x)]; }
    bool any(int x0, int y0, int x1, int y1, unsigned long colour) const {
        for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x)
                if (at(x, y) == colour)
                    return true;
        return false;
    }
};

class TextEditXvfbTest : public KaXvfbWindowFixture {
protected:
    Shot grab(KaWidgetWindowHarness& harness, const std::string& name) {
        Shot shot;
        shot.pixels = grabWindow(harness, kWidth, kHeight, name);
        return shot;
    }
};

// Top of each text line, from the first one at the content top.
std::vector<int> lineTops(const KaTextEdit& edit, int contentTop) {
    std::vector<int> tops;
    int y = contentTop;
    for (int line = 0; line < edit.pieceTable().lineCount(); ++line) {
        tops.push_back(y);
        y += edit.lineHeightForLine(line);
    }
    return tops;
}

// The needle must occur in the text, as the result of find() is passed on unchecked. The first
// occurrence counts.
int lineOf(const KaTextEdit& edit, const std::string& needle) {
    const std::string text = edit.toPlainText();
    return edit.pieceTable().lineForOffset(text.find(needle));
}

TEST_F(TextEditXvfbTest, FormattedTextPixels) {
    KaWidget root(nullptr);
    auto* edit = new KaTextEdit(&root);
    KaWidgetWindowHarness harness(integration, &root, kWidth, kHeight);
    edit->setGeometry(0, 0, kWidth, kHeight);
    edit->setHtml("<h1>Heading</h1><b>Bold</b> and <a href=\"https://example.invalid\">link text</a>"
                  "<ul><li>item one</li></ul><hr><mark>marked</mark>"
                  "<table border=\"1\"><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>");
    // Waits for a first paint, then requests another and waits until the count rises, so the grab
    // does not depend on what the first one showed.
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    const int before = harness.paints();
    root.update();
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
    // Returns once the X server has handled the drawing requests sent so far; without it the grab
    // could read the window too early.
    XSync(integration->display(), False);
    const Shot shot = grab(harness, "text_edit_formatted");
    // Needed before the pixel reads below, which index without a check.
    ASSERT_EQ(shot.pixels.size(), static_cast<std::size_t>(kWidth * kHeight));

    constexpr int left = 13; // border 1 + padding 12
    const std::vector<int> tops = lineTops(*edit, 11);
    int rule = -1;
    int list = -1;
    for (std::size_t line = 0; line < edit->lineFormats().size(); ++line) {
        if (edit->lineFormats()[line].horizontalRule)
            rule = static_cast<int>(line);
        if (edit->lineFormats()[line].listKind == 1)
            list = static_cast<int>(line);
    }
    // Both indexes start at -1 and are used to index tops, so a line that was not found must end
    // the test here.
    ASSERT_GE(rule, 0);
    ASSERT_GE(list, 0);
    // The rule at its line's middle.
    EXPECT_EQ(shot.at(kWidth / 2, tops[rule] + edit->lineHeightForLine(rule) / 2), rgb(180, 180, 180));
    // Table outlines: the first cell's top-left corner.
    ASSERT_EQ(edit->tables().size(), 1u);
    // The outline starts 4 pixels below the table line's top. The two points at x 18 and x 38
    // share this height, so the border has to run along the cell's top edge.
    const int tableTop = tops[edit->tables()[0].line] + 4;
    EXPECT_EQ(shot.at(left + 1 + 4, tableTop), rgb(100, 100, 100));
    EXPECT_EQ(shot.at(left + 1 + 4 + 20, tableTop), rgb(100, 100, 100));
    // The mark's background and the link's ink within their boxes.
    const std::string text = edit->toPlainText();
    // Finds the horizontal extent of a piece of text: x0 is the content's left edge plus the
    // indentation plus the width of what precedes the needle on its line, and x1 adds the needle's
    // own width. Offsets are in bytes. Measuring with the editor itself keeps the box right for
    // whichever font is in use. It assumes the line is not wrapped.
    const auto runBox = [&](const std::string& needle, int& x0, int& x1) {
        const int line = lineOf(*edit, needle);
        const std::uint64_t start = edit->pieceTable().lineStart(line);
        const std::uint64_t at = text.find(needle);
        const int indent = edit->lineFormats()[static_cast<std::size_t>(line)].indentLevel * 24;
        x0 = left + indent + edit->richTextWidth(start, at - start, 1);
        x1 = x0 + edit->richTextWidth(at, needle.size(), 1);
        return line;
    };
    int x0 = 0;
    int x1 = 0;
    const int markLine = runBox("marked", x0, x1);
    // One yellow pixel is enough, since the glyphs cover part of the background.
    EXPECT_TRUE(shot.any(x0, tops[markLine], x1, tops[markLine] + edit->lineHeightForLine(markLine), rgb(255, 255, 0)));
    const int linkLine = runBox("link text", x0, x1);
    EXPECT_TRUE(shot.any(x0, tops[linkLine], x1, tops[linkLine] + edit->lineHeightForLine(linkLine), rgb(0, 0, 238)));
    // The text before the link on the same line must hold no link colour, so the colour starts
    // where the link does.
    EXPECT_FALSE(
        shot.any(left, tops[linkLine], x0, tops[linkLine] + edit->lineHeightForLine(linkLine), rgb(0, 0, 238)));
    // Bullet ink left of the list text.
    const int textLeft = left + edit->lineFormats()[static_cast<std::size_t>(list)].indentLevel * 24;
    EXPECT_TRUE(
        shot.any(textLeft - 24, tops[list], textLeft, tops[list] + edit->lineHeightForLine(list), rgb(24, 28, 36)));
}

// A line wider than the editor wraps at its spaces into rows that stay inside the
// content, a click on the second row lands at that row's first word, and a word wider
// than a row breaks between characters.
TEST_F(TextEditXvfbTest, LongLinesWrapIntoRows) {
    KaWidget root(nullptr);
    auto* edit = new KaTextEdit(&root);
    KaWidgetWindowHarness harness(integration, &root, kWidth, kHeight);
    edit->setGeometry(0, 0, kWidth, kHeight);
    // 394 by 378 pixels, the area that text may use.
    const KaRect content{13, 11, kWidth - 26, kHeight - 22}; // border 1, padding 10 and 12
    // Rows with ink, and the rightmost ink.
    const auto inkRows = [&](const Shot& shot, int& rightmost) {
        int bands = 0;
        bool above = false;
        rightmost = -1;
        for (int y = content.y; y < content.y + content.height; ++y) {
            bool ink = false;
            for (int x = content.x; x < content.x + content.width; ++x)
                if (shot.at(x, y) != rgb(255, 255, 255)) {
                    ink = true;
                    rightmost = std::max(rightmost, x);
                }
            bands += ink && !above ? 1 : 0;
            above = ink;
        }
        return bands;
    };
    const auto paint = [&](const KaString& html, const std::string& name) {
        edit->setHtml(html);
        // Read after setHtml(), so the paint waited for is one that shows the new text.
        const int before = harness.paints();
        root.update();
        // EXPECT, because the ASSERT macros return without a value and this lambda returns a Shot.
        EXPECT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
        XSync(integration->display(), False);
        return grab(harness, name);
    };

    KaString words;
    for (int i = 0; i < 30; ++i)
        words += "word" + KaString::number(i) + " ";
    int rightmost = -1;
    const Shot wrapped = paint("<b>" + words + "</b>", "text_edit_wrapped");
    // The fewest rows that can hold the text: a width of 1000 gives 1000 / 394 + 1 = 3. Breaking
    // at spaces leaves rows partly empty, so more rows are allowed.
    const int rowsNeeded = edit->richTextWidth(0, words.size(), 1) / content.width + 1;
    ASSERT_GE(rowsNeeded, 3);
    EXPECT_GE(inkRows(wrapped, rightmost), rowsNeeded);
    // Only the content area is scanned, so an overlong row would show as ink in its last columns;
    // 13 + 394 - 2 = 405 is the first column refused.
    EXPECT_LT(rightmost, content.x + content.width - 2) << "a row runs into the right edge";

    const int rowHeight = edit->lineHeightForLine(0);
    // The middle of the second row: with a row height of 20, y is 11 + 20 + 10 = 41.
    edit->updateCursorFromPosition(content.x + 1, content.y + rowHeight + rowHeight / 2);
    const std::string plain = edit->toPlainText();
    const std::uint64_t caret = edit->cursorPosition();
    // Both bounds are needed before the caret indexes the text below, and they also rule out a
    // caret at either end of the line.
    ASSERT_GT(caret, 0u);
    ASSERT_LT(caret, plain.size());
    EXPECT_EQ(plain[caret - 1], ' ');
    EXPECT_EQ(plain.substr(caret, 4), "word");

    // No space to break at, and 120 letters would fit into 394 pixels only at about 3 pixels each.
    const KaString longWord(120, 'm');
    const Shot broken = paint(longWord, "text_edit_long_word");
    EXPECT_GE(inkRows(broken, rightmost), 2);
    EXPECT_LE(rightmost, content.x + content.width - 1);
}

TEST_F(TextEditXvfbTest, CtrlCCopiesWhileReadOnly) {
    KaWidget root(nullptr);
    auto* edit = new KaTextEdit(&root);
    KaWidgetWindowHarness harness(integration, &root, kWidth, kHeight);
    edit->setGeometry(0, 0, kWidth, kHeight);
    edit->setHtml("<p>About <b>Kalyx</b></p>");
    edit->requestFocusOwnership_();
    // The copy has to work in the state a new editor starts in, so this guards the point of the
    // test.
    ASSERT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(ctrlKey(*edit, 'a'));
    EXPECT_TRUE(ctrlKey(*edit, 'c'));
    const std::string expected = edit->toPlainText();
    // Polled while events are handled, so the copied text need not be there at once.
    ASSERT_TRUE(pumpUntil([&] { return integration->clipboardText() == expected; }));
}

} // namespace

// Malformed UTF-8 and characters beyond Latin-1 in the HTML subset: painted (U+FFFD for
// each bad sequence, the lock from a fallback font), never read past, nothing lost.
TEST_F(TextEditXvfbTest, MalformedAndWideCharactersInHtmlPaint) {
    KaWidget root(nullptr);
    auto* edit = new KaTextEdit(&root);
    KaWidgetWindowHarness harness(integration, &root, kWidth, kHeight);
    edit->setGeometry(0, 0, kWidth, kHeight);
    // One sequence is cut short by a closing tag and the last by the end of the string, so a
    // decoder that relied on the lead byte's length would swallow markup or read past the end.
    edit->setHtml(
        "<b>Z\xC3\xBCrich \xE2\x82</b> <i>\xC0\xAF\xED\xA0\x80</i> \xF0\x9F\x94\x92 \xE2\xA0\x8B end\xF0\x9F");
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    const int before = harness.paints();
    root.update();
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
    XSync(integration->display(), False);
    const Shot shot = grab(harness, "text_edit_malformed");
    ASSERT_EQ(shot.pixels.size(), static_cast<std::size_t>(kWidth * kHeight));
    const std::string text = edit->toPlainText();
    // Valid text on both sides of the bad sequences must survive.
    EXPECT_NE(text.find("Z\xC3\xBCrich"), std::string::npos) << text;
    EXPECT_NE(text.find("end"), std::string::npos) << text;
    // Ink on the first line, across the width the text takes.
    const int line = edit->lineHeightForLine(0);
    const int width = edit->richTextWidth(0, edit->pieceTable().lineLength(0), 1);
    ASSERT_GT(width, 0);
    int ink = 0;
    for (int y = 11; y < 11 + line; ++y)
        for (int x = 13; x < 13 + width; ++x)
            ink += shot.at(x, y) != shot.at(kWidth / 2, kHeight - 20) ? 1 : 0;
    EXPECT_GT(ink, 40);
}
