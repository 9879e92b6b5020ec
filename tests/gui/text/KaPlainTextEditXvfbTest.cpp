// The plain text editor in a real window on the private X server: wrapping with a
// real core font, the clipboard, and the pixels of a painted editor.
// gtest and the widget headers come before any Xlib header: Xlib's macros (None,
// Bool, KeyPress) collide with their names.
#include "PlainTextEditTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "support/KaXvfbWindowFixture.h"

#include <gtest/gtest.h>

#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/text/KaTextEdit.h"
#include "support/KaLargerFontDisplay.h"
#include "support/KaXftTestMetrics.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

using PlainTextEditXvfbTest = KaXvfbWindowFixture;

// The rows a line wraps into, re-measuring every candidate prefix with the X font.
std::vector<KaPlainTextEdit::VisualLine> bruteForceRows(KaXftFont* font, const std::string& text, int available) {
    // Each row is a start byte in the whole text and a length in bytes, the form in which the
    // editor reports its rows, so the two lists compare directly.
    std::vector<KaPlainTextEdit::VisualLine> rows;
    std::uint64_t lineStart = 0;
    // The bound is inclusive so that the place after a final line feed still counts as a line:
    // "a\n" gives {0,1} and {2,0}, and an empty text gives the single row {0,0}.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = text.substr(at, lineEnd - at);
        lineStart = at;
        if (line.empty())
            rows.push_back({lineStart, 0});
        std::size_t taken = 0;
        while (taken < line.size()) {
            const std::string rest = line.substr(taken);
            // Steps from the start of one UTF-8 character to the next by skipping continuation
            // bytes (10xxxxxx). In "\xC3\xA9b" next(0) is 2, so a row can't end between the two
            // bytes.
            const auto next = [&](std::size_t i) {
                ++i;
                while (i < rest.size() && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80)
                    ++i;
                return i;
            };
            const auto measure = [&](std::size_t n) { return kalyx::test::xftWidth(font, rest.substr(0, n)); };
            // The first character is taken before any measuring, so a row holds at least one
            // character even when it is wider than the room. Without that, taken would not advance
            // and the loop would not end.
            std::size_t end = next(0);
            if (measure(end) <= available) {
                while (end < rest.size()) {
                    const std::size_t grown = next(end);
                    if (measure(grown) > available)
                        break;
                    end = grown;
                }
            }
            if (end < rest.size()) {
                // Moves the break back behind the last space or tab that fits. For "ab cd" with
                // room for four characters, end is 4, the space is at 2 and the row becomes "ab "
                // with length 3. A space at byte 0 is not used: it would leave a row of one space
                // before a long word, so the word is cut instead.
                const std::size_t space = rest.find_last_of(" \t", end - 1);
                if (space != std::string::npos && space != 0)
                    end = space + 1;
            }
            rows.push_back({lineStart + taken, end});
            taken += end;
        }
        // Steps over the line feed, which belongs to no row. After the last line this is
        // text.size() + 1 and ends the loop.
        at = lineEnd + 1;
    }
    return rows;
}

struct WrapCase {
    const char* name;
    std::string text;
    // The outer width of the editor in pixels; the room for text is 26 less.
    int width;
};

TEST_F(PlainTextEditXvfbTest, WrapMatchesBruteForceMeasuring) {
    std::string words;
    for (int i = 0; i < 40; ++i)
        words += "word" + std::to_string(i) + (i % 7 == 0 ? "\t" : " ");
    const std::string solid(300, 'm');
    // A two-byte and a three-byte character lie at bytes 50 to 54, between runs without spaces, so
    // a break that counted bytes could fall inside one of them.
    const std::string multiByte = std::string(50, 'a') + "\xC3\xA9\xE2\x82\xAC" + std::string(80, 'b');
    std::string moscow;
    for (int i = 0; i < 200; ++i)
        moscow += "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 "; // "Москва "
    // The narrow case leaves 3 pixels for text, so a character wider than that must get a row of
    // its own. In the case with a leading space the only other break is far behind 300 letters,
    // which forces the cut inside the word.
    const WrapCase cases[] = {
        {"spaces", words, 300},
        {"no spaces", solid, 300},
        {"mixed lines", words + "\n\n" + solid + "\n" + multiByte + "\n", 220},
        {"over-wide first character", "WWW\nxy", 2 + 24 + 3},
        {"space as first byte of a row", " " + solid + " " + solid, 200},
        {"Cyrillic words", moscow, 300},
    };
    for (const WrapCase& c : cases) {
        KaWidget root(nullptr);
        auto* edit = new KaPlainTextEdit(&root);
        // The window exists before the text is set, so the editor can measure with the font of
        // this display from the first wrap on.
        KaWidgetWindowHarness harness(integration, &root, 640, 200);
        edit->setGeometry(0, 0, c.width, 160);
        edit->setPlainText(c.text);
        edit->setWordWrap(true);
        KaXftFont* font = KaLinuxFontCache::acquire(integration->display(), edit->getFont());
        ASSERT_NE(font, nullptr);
        // The frame takes 2 + 24 pixels off the width: an editor 300 wide wraps at 274.
        const std::vector<KaPlainTextEdit::VisualLine> expected = bruteForceRows(font, c.text, c.width - 2 - 24);
        const KaList<KaPlainTextEdit::VisualLine> rows = edit->visualLines();
        EXPECT_EQ(std::vector<KaPlainTextEdit::VisualLine>(rows.begin(), rows.end()), expected) << c.name;
        for (const KaPlainTextEdit::VisualLine& row : rows) {
            // The start may equal the size, as for the empty last row of "mixed lines". Beyond
            // that the next check would read outside the text, hence an ASSERT.
            ASSERT_LE(row.start, c.text.size());
            EXPECT_FALSE(row.start < c.text.size() && (static_cast<unsigned char>(c.text[row.start]) & 0xC0) == 0x80)
                << c.name << ": a row starts inside a character at " << row.start;
        }
        // Without at least one wrapped line the comparison above would only show that lines are
        // split at line feeds.
        EXPECT_GT(rows.size(), static_cast<std::size_t>(edit->pieceTable().lineCount())) << c.name; // something wrapped

        // Editing re-wraps only touched lines; the result must equal a fresh wrap.
        edit->setCursorPosition(c.text.size() / 2);
        edit->requestFocusOwnership_();
        typeText(*edit, "inserted text ");
        // Return splits the line, the first BackSpace joins it again and the second takes away the
        // space typed last, so rows are both added and removed before the comparison.
        pressKey(*edit, keys::Return);
        pressKey(*edit, keys::BackSpace);
        pressKey(*edit, keys::BackSpace);
        // The expected rows come from the text the editor now reports, so this checks the wrapping
        // and not the edit.
        const KaString after = edit->toPlainText();
        const std::vector<KaPlainTextEdit::VisualLine> expectedAfter = bruteForceRows(font, after, c.width - 2 - 24);
        const KaList<KaPlainTextEdit::VisualLine> rowsAfter = edit->visualLines();
        EXPECT_EQ(std::vector<KaPlainTextEdit::VisualLine>(rowsAfter.begin(), rowsAfter.end()), expectedAfter)
            << c.name;
    }
}

TEST_F(PlainTextEditXvfbTest, RowsCutBeforeTheWindowAreRecutWithItsFont) {
    KaWidget root(nullptr);
    auto* edit = new KaPlainTextEdit(&root);
    // Size, text and wrapping are all set before there is a window, so the first rows are made
    // without a font.
    edit->setGeometry(0, 0, 200, 160);
    // Two long lines: the edit touches only the first.
    const std::string text = std::string(300, 'm') + "\n" + std::string(300, 'w');
    edit->setPlainText(text);
    edit->setWordWrap(true);
    EXPECT_EQ(edit->visualLines().size(), 2u); // no font yet: one row a line
    KaWidgetWindowHarness harness(integration, &root, 640, 200);
    KaXftFont* font = KaLinuxFontCache::acquire(integration->display(), edit->getFont());
    ASSERT_NE(font, nullptr);
    edit->setCursorPosition(0);
    edit->requestFocusOwnership_();
    typeText(*edit, "a");
    // The typed letter also moves the second line by one byte. Its rows must be cut with the font
    // although the edit did not touch that line.
    const std::vector<KaPlainTextEdit::VisualLine> expected = bruteForceRows(font, "a" + text, 200 - 2 - 24);
    const KaList<KaPlainTextEdit::VisualLine> rows = edit->visualLines();
    EXPECT_EQ(std::vector<KaPlainTextEdit::VisualLine>(rows.begin(), rows.end()), expected);
    EXPECT_GT(rows.size(), 1u);
}

// On a display that draws fonts 1.6 times larger (a desktop's Xft.dpi for a user who
// reads larger), a line of the plain and the rich editor is as much taller as a line of
// its font: its glyphs never run into the next line.
TEST_F(PlainTextEditXvfbTest, LinesAreAsMuchTallerAsTheDisplayDrawsTheirFont) {
    // Declared before the editors and so destroyed after them, since their handles point to this
    // display for a while.
    KaLargerFontDisplay larger;
    ASSERT_NE(larger.get(), nullptr);
    KaPlainTextEdit plain;
    KaTextEdit rich;
    rich.setHtml("<p>Kalyx is a C++ application framework</p><h1>Main features</h1>");
    for (KaPlainTextEdit* editor : {&plain, static_cast<KaPlainTextEdit*>(&rich)}) {
        // Neither editor has a window. The display is lent to the handle directly, first the
        // ordinary one for a base height, then the larger one, and is taken back at the end of
        // each turn.
        editor->nativeHandle.display = integration->display();
        const int own = editor->lineHeightPx();
        editor->nativeHandle.display = larger.get();
        const int growth = textLineGrowth(*editor, editor->getFont());
        // A growth of zero would make the next comparison hold without any scaling.
        EXPECT_GE(growth, 8);
        EXPECT_EQ(editor->lineHeightPx(), own + growth);
        KaXftFont* font = KaLinuxFontCache::acquire(larger.get(), editor->getFont());
        ASSERT_NE(font, nullptr);
        EXPECT_GE(editor->lineHeightPx(), font->ascent() + font->descent());
        editor->nativeHandle.display = nullptr;
    }
    // The rich editor's heading line grows with its own, larger size.
    rich.nativeHandle.display = integration->display();
    const int paragraph = rich.lineHeightForLine(0);
    const int heading = rich.lineHeightForLine(1);
    EXPECT_GT(heading, paragraph);
    rich.nativeHandle.display = larger.get();
    EXPECT_GT(rich.lineHeightForLine(0), paragraph);
    // With one factor the taller line gains more pixels: at 1.6 a line of 20 gains 12 and one of
    // 40 gains 24. Equal gains would mean that the heading grew by the paragraph's font.
    EXPECT_GT(rich.lineHeightForLine(1) - heading, rich.lineHeightForLine(0) - paragraph);
    rich.nativeHandle.display = nullptr;
}

TEST_F(PlainTextEditXvfbTest, CopyThenPasteNormalisesLineEnds) {
    KaWidget root(nullptr);
    auto* edit = new KaPlainTextEdit(&root);
    KaWidgetWindowHarness harness(integration, &root, 420, 160);
    edit->setGeometry(0, 0, 420, 160);
    edit->requestFocusOwnership_();
    // In the last case "\r\r\n\n" reads as "\r", "\r\n" and "\n", so it gives three line feeds and
    // not four.
    const struct {
        const char* copied;
        const char* pasted;
    } cases[] = {{"a\r\nb\r\nc", "a\nb\nc"}, {"x\ry\r", "x\ny\n"}, {"\r\r\n\n", "\n\n\n"}};
    for (const auto& c : cases) {
        edit->setPlainText(c.copied);
        EXPECT_TRUE(ctrlKey(*edit, 'a'));
        EXPECT_TRUE(ctrlKey(*edit, 'c'));
        // The clipboard must hold the carriage returns just as they were copied; the line ends
        // change only on pasting.
        ASSERT_TRUE(pumpUntil([&] { return integration->clipboardText() == c.copied; }));
        edit->setPlainText("[]");
        // The caret between the brackets shows that the paste goes in at the caret and brings
        // nothing more with it.
        edit->setCursorPosition(1);
        EXPECT_TRUE(ctrlKey(*edit, 'v'));
        EXPECT_EQ(edit->toPlainText(), std::string("[") + c.pasted + "]");
    }
    // Read-only: copy still works, paste and cut do nothing.
    edit->setPlainText("keep");
    edit->setReadOnly(true);
    ctrlKey(*edit, 'a');
    ctrlKey(*edit, 'c');
    ASSERT_TRUE(pumpUntil([&] { return integration->clipboardText() == "keep"; }));
    ctrlKey(*edit, 'x');
    ctrlKey(*edit, 'v');
    EXPECT_EQ(edit->toPlainText(), "keep");
}

TEST_F(PlainTextEditXvfbTest, MegabyteLineWrapsAndPaintsOnlyWhatShows) {
    KaWidget root(nullptr);
    auto* edit = new KaPlainTextEdit(&root);
    KaWidgetWindowHarness harness(integration, &root, 420, 160);
    edit->setGeometry(0, 0, 420, 160);
    std::string line;
    // The size counts bytes, and the loop runs until the line has at least 1048576 of them. Every
    // ninth word is a two-byte character, so cuts by width also meet multi-byte text.
    for (int i = 0; line.size() < (1u << 20); ++i)
        line += (i % 9 == 0 ? "\xC3\xA9 " : "word ");
    edit->setPlainText(line);
    // Wrap off: one row, and drawText gets only the bytes up to the first past the width.
    std::vector<std::string> calls = paintCalls(*edit);
    // Holds calls by reference, so it can be used again after the second paint. It measures the
    // whole recorded call, its name and arguments included, which is why the bounds below are
    // loose.
    const auto longestText = [&calls] {
        std::size_t longest = 0;
        for (const std::string& c : calls)
            if (c.rfind("drawText", 0) == 0)
                longest = std::max(longest, c.size());
        return longest;
    };
    // The lower bound shows that text was drawn at all; the upper one alone would pass on an empty
    // paint.
    EXPECT_GT(longestText(), 20u);
    EXPECT_LT(longestText(), 1000u);
    edit->setWordWrap(true);
    EXPECT_GT(edit->effectiveLineCount_(), 1000);
    edit->setCursorPosition(line.size());
    edit->ensureCursorVisible();
    // The caret's line counts wrapped rows here: the text is one line, yet the caret at its end is
    // on the last of more than a thousand.
    EXPECT_EQ(edit->cursorInfo().line, edit->effectiveLineCount_() - 1);
    calls = paintCalls(*edit);
    EXPECT_LT(longestText(), 1000u);
}

// The right and bottom edges are exclusive and w is the length of a pixel row. Nothing checks the
// bounds, so the rectangle must lie inside the grabbed picture. One matching pixel is enough,
// because where ink falls depends on the font.
bool anyPixel(const std::vector<unsigned long>& pixels, int w, int x0, int y0, int x1, int y1, unsigned long colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (pixels[static_cast<std::size_t>(y * w + x)] == colour)
                return true;
    return false;
}

TEST_F(PlainTextEditXvfbTest, PixelsOfAFocusedEditorWithASelection) {
    constexpr int w = 420;
    constexpr int h = 160;
    KaWidget root(nullptr);
    auto* edit = new KaPlainTextEdit(&root);
    auto* other = new KaWidget(&root);
    // Lies below the window's 160 pixels, so it covers nothing in the picture; it is there to take
    // the focus at the end.
    other->setGeometry(0, 200, 10, 10);
    edit->setPlaceholderText("Placeholder");
    KaWidgetWindowHarness harness(integration, &root, w, h);
    edit->setGeometry(0, 0, w, h);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));

    // Empty and unfocused: grey placeholder ink in the first row, grey border.
    repaint(root, harness);
    std::vector<unsigned long> pixels = grabWindow(harness, w, h, "plain_text_edit_placeholder");
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w * h));
    EXPECT_TRUE(anyPixel(pixels, w, 13, 11, 200, 32, rgb(160, 160, 160)));
    // Index w / 2 is x 210 in pixel row 0, the middle of the top border.
    EXPECT_EQ(pixels[w / 2], rgb(220, 224, 232));

    // Focused with "    x" selected in its spaces and the caret on the empty second row.
    edit->setPlainText("        x\n");
    edit->requestFocusOwnership_();
    edit->caretBlinkTimer()->stop(); // a steady caret for the probe
    edit->setSelection(0, 4);
    repaint(root, harness);
    pixels = grabWindow(harness, w, h, "plain_text_edit_selection");
    EXPECT_EQ(pixels[w / 2], rgb(59, 130, 246));               // border, top middle
    EXPECT_EQ(pixels[100 * w + 300], rgb(255, 255, 255));      // fill
    // Ten pixels down the first row and over a space, where no glyph covers the selection colour.
    EXPECT_EQ(pixels[(11 + 10) * w + 14], rgb(219, 234, 254)); // selection over the spaces
    EXPECT_FALSE(anyPixel(pixels, w, 13, 11, 400, 32, rgb(160, 160, 160)));

    // Eight spaces, the "x" and the line feed make 10 bytes, so position 10 is behind the line
    // feed. Equal ends select nothing and leave just the caret.
    edit->setSelection(10, 10); // caret at the start of the empty second row
    repaint(root, harness);
    pixels = grabWindow(harness, w, h, "plain_text_edit_caret");
    // Rows are 21 pixels high and the first starts at 11, so the second covers 32 to 52. The probe
    // leaves out 4 pixels at each end and checks 36 to 48.
    for (int y = 32 + 4; y < 32 + 21 - 4; ++y)
        EXPECT_EQ(pixels[static_cast<std::size_t>(y * w + 13)], rgb(24, 28, 36)) << y;

    other->requestFocusOwnership_();
    repaint(root, harness);
    pixels = grabWindow(harness, w, h, "plain_text_edit_unfocused");
    EXPECT_EQ(pixels[w / 2], rgb(220, 224, 232));
}

// A column that counts how often its minimum is worked out.
class BlinkCountedColumn : public KaVerticalLayout {
public:
    // Mutable because the counting happens in a const method.
    mutable int minimumReads = 0;
    KaSize minimumSizeHint() const override {
        ++minimumReads;
        return KaVerticalLayout::minimumSizeHint();
    }
};

TEST_F(PlainTextEditXvfbTest, ACaretBlinkRepaintsTheEditorAndKeepsTheHintsAboveIt) {
    KaWidget root(nullptr);
    auto* column = new BlinkCountedColumn();
    root.setLayout(column);
    auto* edit = new KaPlainTextEdit(&root);
    column->addWidget(edit);
    KaWidgetWindowHarness harness(integration, &root, 420, 160);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    edit->requestFocusOwnership_();
    edit->caretBlinkTimer()->stop(); // blinks come from the test alone
    (void)root.minimumSizeHint();
    // The call before this one has worked out the hints once, so any further read during the
    // blinks means that they were dropped.
    const int reads = column->minimumReads;
    for (int blink = 0; blink < 3; ++blink) {
        const bool phase = edit->caretPhase();
        const int paints = harness.paints();
        // Fires the stopped timer's signal by hand, so exactly one blink happens in each round.
        edit->caretBlinkTimer()->timeout();
        EXPECT_NE(edit->caretPhase(), phase);
        // Compares with the count taken before the blink, so an earlier paint can't satisfy it.
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > paints; })) << "the blink was not painted";
        (void)root.minimumSizeHint();
    }
    EXPECT_EQ(column->minimumReads, reads) << "a blink dropped the hints of the widgets above the editor";
    // A change of the text may change them: they are worked out again.
    edit->setPlainText("a line");
    (void)root.minimumSizeHint();
    EXPECT_GT(column->minimumReads, reads);
}

} // namespace
