// The code editor in a real window on the private X server: probes of the painted
// default and dark themes. Probe places come from the editor's own layout, so they hold
// for whatever width the server's font gives the grid.
#include "CodeEditorTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "support/KaXvfbWindowFixture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

class CodeEditorXvfbTest : public KaXvfbWindowFixture {
protected:
    static constexpr int w = 420;
    static constexpr int h = 260;

    std::vector<unsigned long> grab(KaWidgetWindowHarness& harness, const std::string& name) {
        return grabWindow(harness, w, h, name);
    }

    static unsigned long at(const std::vector<unsigned long>& pixels, int x, int y) {
        return pixels[static_cast<std::size_t>(y * w + x)];
    }

    static bool anyPixel(const std::vector<unsigned long>& pixels, int x0, int y0, int x1, int y1,
                         unsigned long colour) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
                if (at(pixels, x, y) == colour)
                    return true;
        return false;
    }
    // Anti-aliased text ink of the colour over the background: a pixel other than the
    // background whose every channel lies between the two.
    static bool anyInk(const std::vector<unsigned long>& pixels, int x0, int y0, int x1, int y1, unsigned long colour,
                       unsigned long background) {
        const auto between = [](unsigned long v, unsigned long a, unsigned long b, int shift) {
            const unsigned long c = (v >> shift) & 0xFF, lo = std::min((a >> shift) & 0xFF, (b >> shift) & 0xFF),
                                hi = std::max((a >> shift) & 0xFF, (b >> shift) & 0xFF);
            return c >= lo && c <= hi;
        };
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                const unsigned long v = at(pixels, x, y);
                if (v != background && between(v, colour, background, 16) && between(v, colour, background, 8) &&
                    between(v, colour, background, 0))
                    return true;
            }
        return false;
    }

    // The rightmost column of a row band holding dark ink (any channel below 160), or
    // with `fringe` any pixel off the white background, anti-aliased edges included; -1
    // when there is none.
    static int rightmostInk(const std::vector<unsigned long>& pixels, int x0, int y0, int x1, int y1,
                            bool fringe = false) {
        int found = -1;
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
                if (fringe ? at(pixels, x, y) != rgb(255, 255, 255) : isInk(at(pixels, x, y)))
                    found = std::max(found, x);
        return found;
    }
    // The leftmost inked column at or right of x0 in the band, or -1.
    static int leftmostInk(const std::vector<unsigned long>& pixels, int x0, int y0, int x1, int y1) {
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
            for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
                if (isInk(at(pixels, x, y)))
                    return x;
        return -1;
    }
    static bool isInk(unsigned long v) {
        return ((v >> 16) & 0xFF) < 160 || ((v >> 8) & 0xFF) < 160 || (v & 0xFF) < 160;
    }
};

// A code editor drawn in a proportional face, with no current-line band so that rows
// show only text, selection and caret over the white background.
struct ProportionalEditor {
    KaWidget root{nullptr};
    KaCodeEditor* edit = new KaCodeEditor(&root);

    explicit ProportionalEditor(const KaString& text) {
        KaFont font = edit->getFont();
        font.family = U"DejaVu Sans";
        edit->setFont(font);
        edit->setHighlightCurrentLine(false);
        edit->setFoldingEnabled(false);
        edit->setPlainText(text);
    }
    // Pixel width of the first `count` bytes of the line as the face draws them: the
    // test's own measure of where the text's characters stand.
    int prefixWidth(const KaString& line, std::size_t count) const {
        return KaWidgetPlatformAdapter::textWidthUntil(edit->nativeHandle, line, edit->getFont(), count, 0);
    }
};

TEST_F(CodeEditorXvfbTest, DefaultAndDarkThemeProbes) {
    KaWidget root(nullptr);
    auto* edit = new KaCodeEditor(&root);
    KaWidgetWindowHarness harness(integration, &root, w, h);
    edit->setGeometry(0, 0, w, h);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    edit->setPlainText("abcdefghij\n    spaces\nf {\n  x\n}\ng {\n  y\n}\nend");
    edit->refreshFolding_();
    ASSERT_EQ(edit->foldRegions().size(), 2u);
    ASSERT_TRUE(edit->toggleFoldAtLine(5));
    KaList<KaTextDiagnostic> diagnostics;
    diagnostics.push_back({3, 5, 2, "careful", {}});
    edit->setDiagnostics(diagnostics);
    const std::uint64_t line1 = edit->pieceTable().lineStart(1);
    edit->setSelection(line1, line1 + 4);
    repaint(root, harness);

    const KaCodeEditor::ScrollLayout layout = edit->computeScrollLayout_();
    const KaRect gutter = edit->gutterRect_();
    const int cw = edit->charWidth();
    const int rowY = layout.textY;
    const int right = layout.textX + layout.viewportWidth - 4;
    std::vector<unsigned long> pixels = grab(harness, "code_editor_default");
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w * h));
    EXPECT_EQ(at(pixels, gutter.x + 1, h - 6), rgb(248, 250, 252));
    EXPECT_EQ(at(pixels, 1 + gutter.width + 12 - 1, h / 2), rgb(226, 232, 240));
    EXPECT_EQ(at(pixels, right, rowY + 20 + 2), rgb(243, 247, 255)); // cursor line 1
    EXPECT_EQ(at(pixels, layout.textX + cw + 1, rowY + 20 + 1), rgb(219, 234, 254));
    EXPECT_TRUE(anyPixel(pixels, layout.textX + 3 * cw, rowY + 13, layout.textX + 8 * cw, rowY + 18, rgb(217, 119, 6)));
    EXPECT_FALSE(anyPixel(pixels, layout.textX, rowY + 13, layout.textX + 3 * cw - 1, rowY + 18, rgb(217, 119, 6)));
    // The collapsed region on line 5 (row 5): chevron in the marker strip, "..." after "g {".
    const int k = std::min(12, 20 - 10);
    const int cx = gutter.x + gutter.width + (18 - k) / 2 + k / 2 - 22;
    const int cy5 = rowY + 5 * 20 + (20 - k) / 2 + k / 2;
    EXPECT_TRUE(anyPixel(pixels, cx - 3, cy5 - 5, cx + 3, cy5 + 5, rgb(120, 128, 140)));
    EXPECT_TRUE(anyInk(pixels, layout.textX + 3 * cw + 8, rowY + 5 * 20, layout.textX + 3 * cw + 8 + 3 * cw + 4,
                       rowY + 6 * 20, rgb(120, 128, 140), rgb(255, 255, 255)));

    // Hovering the expanded region's marker on line 2 bands rows 2 to 4.
    const int cy2 = rowY + 2 * 20 + (20 - k) / 2 + k / 2;
    MouseEvent move(EventType::MouseMove, cx, cy2, 0);
    edit->mouseMoveEvent(&move);
    EXPECT_EQ(edit->hoveredFoldLine(), 2);
    repaint(root, harness);
    pixels = grab(harness, "code_editor_hover");
    for (int row : {2, 3, 4})
        EXPECT_EQ(at(pixels, right, rowY + row * 20 + 10), rgb(244, 249, 254)) << row;
    EXPECT_NE(at(pixels, right, rowY + 6 * 20 + 10), rgb(244, 249, 254));

    KaCodeEditor::Theme dark;
    dark.background = {11, 24, 31};
    dark.border = {47, 72, 82};
    dark.accent = {220, 154, 84};
    dark.text = {223, 231, 233};
    dark.gutterBackground = {11, 24, 31};
    dark.currentLineBackground = {17, 33, 42};
    dark.selectionBackground = {51, 76, 88};
    dark.borderRadius = 12;
    edit->setTheme(dark);
    edit->setFoldingEnabled(false);
    edit->setSelection(line1 + 2, line1 + 2);
    MouseEvent away(EventType::MouseMove, w - 30, h - 30, 0);
    edit->mouseMoveEvent(&away);
    repaint(root, harness);
    pixels = grab(harness, "code_editor_dark");
    EXPECT_EQ(at(pixels, w / 2, h - 5), rgb(11, 24, 31));
    EXPECT_EQ(at(pixels, right, rowY + 20 + 2), rgb(17, 33, 42));
    EXPECT_EQ(at(pixels, right, rowY + 3 * 20 + 2), rgb(11, 24, 31));
}

// Highlighted runs sit edge to edge in the font that draws them: with a proportional
// font a grid of "M" widths would leave a gap after every run of digits and colons, so
// the line would end far right of where its text, drawn in one piece, ends.
TEST_F(CodeEditorXvfbTest, HighlightedRunsFollowEachOtherInAProportionalFont) {
    KaWidget root(nullptr);
    auto* edit = new KaCodeEditor(&root);
    KaWidgetWindowHarness harness(integration, &root, w, h);
    edit->setGeometry(0, 0, w, h);
    KaFont font = edit->getFont();
    font.family = U"DejaVu Sans";
    edit->setFont(font);
    auto* highlighter = new CountingHighlighter(edit->document()); // colours every digit
    edit->setSyntaxHighlighter(highlighter);
    const KaString line = "12:34:56 VPN TX 1200 bytes";
    edit->setPlainText(line + "\n");
    edit->setCursorPosition(edit->pieceTable().length());
    ASSERT_TRUE(
        pumpUntil([&] { return harness.paints() > 0 && !edit->document()->block(0).layoutFormatRanges.empty(); }));
    repaint(root, harness);

    const KaCodeEditor::ScrollLayout layout = edit->computeScrollLayout_();
    const int drawn =
        KaWidgetPlatformAdapter::textWidthUntil(edit->nativeHandle, line, edit->getFont(), line.size(), 0);
    ASSERT_GT(drawn, 0);
    ASSERT_LT(drawn, edit->charWidth() * static_cast<int>(line.size()) - 20) << "the font is not proportional";
    const std::vector<unsigned long> pixels = grab(harness, "code_editor_proportional_runs");
    int rightmostInk = -1;
    for (int y = layout.textY; y < layout.textY + edit->lineHeightPx(); ++y)
        for (int x = layout.textX; x < layout.textX + layout.viewportWidth; ++x) {
            const unsigned long v = at(pixels, x, y);
            if (((v >> 16) & 0xFF) < 160 || ((v >> 8) & 0xFF) < 160 || (v & 0xFF) < 160)
                rightmostInk = std::max(rightmostInk, x);
        }
    EXPECT_LE(rightmostInk, layout.textX + drawn + 1);
    EXPECT_GE(rightmostInk, layout.textX + drawn - 4);
}

// In the fixed-pitch font a character of several bytes is one glyph: a highlighted word
// after six of them ("é", two bytes each) stands where it does after six ASCII letters,
// not six cells further right, and the caret after them meets the word.
TEST_F(CodeEditorXvfbTest, HighlightedWordsArePlacedByCharactersAfterMultibyteText) {
    KaWidget root(nullptr);
    auto* edit = new KaCodeEditor(&root);
    KaWidgetWindowHarness harness(integration, &root, w, h);
    edit->setGeometry(0, 0, w, h);
    edit->setSyntaxHighlighter(new CountingHighlighter(edit->document())); // colours every digit
    edit->setPlainText("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 12\naaaaaa 12\n");
    ASSERT_TRUE(
        pumpUntil([&] { return harness.paints() > 0 && !edit->document()->block(0).layoutFormatRanges.empty(); }));
    repaint(root, harness);
    const KaCodeEditor::ScrollLayout layout = edit->computeScrollLayout_();
    const int lineHeight = edit->lineHeightPx();
    const std::vector<unsigned long> drawn = grab(harness, "code_editor_multibyte_runs");
    // The leftmost red ink of each line's digits.
    const auto digitsAt = [&](const std::vector<unsigned long>& pixels, int line) {
        const int top = layout.textY + line * lineHeight;
        for (int x = layout.textX; x < layout.textX + layout.viewportWidth; ++x)
            for (int y = top; y < top + lineHeight; ++y) {
                const unsigned long v = at(pixels, x, y);
                if (((v >> 16) & 0xFF) >= 120 && ((v >> 8) & 0xFF) < 90 && (v & 0xFF) < 90)
                    return x;
            }
        return -1;
    };
    const int afterAccents = digitsAt(drawn, 0);
    const int afterLetters = digitsAt(drawn, 1);
    ASSERT_GT(afterLetters, layout.textX);
    EXPECT_NEAR(afterAccents, afterLetters, 1) << "grid cell " << edit->charWidth();
    // The caret before the digits stands at the same column on both lines.
    edit->setCursorPosition(edit->pieceTable().lineStart(0) + 13);
    const int caretAfterAccents = edit->cursorRect().x;
    edit->setCursorPosition(edit->pieceTable().lineStart(1) + 7);
    EXPECT_EQ(caretAfterAccents, edit->cursorRect().x);
    // The lines swapped: each line's text is looked at anew.
    edit->setPlainText("aaaaaa 12\n\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 12\n");
    ASSERT_TRUE(pumpUntil([&] { return !edit->document()->block(1).layoutFormatRanges.empty(); }));
    repaint(root, harness);
    const std::vector<unsigned long> swapped = grab(harness, "code_editor_multibyte_runs_swapped");
    EXPECT_EQ(digitsAt(swapped, 0), afterLetters);
    EXPECT_EQ(digitsAt(swapped, 1), afterAccents);
}

// With a proportional face the caret stands where the line's ink ends, for narrow and
// wide letters alike: a grid of "M" widths would put it far right of "iiii" and inside
// the last "W".
TEST_F(CodeEditorXvfbTest, CaretAtALineEndMeetsItsInkInAProportionalFont) {
    ProportionalEditor host("iiii\nWWWW\n");
    KaCodeEditor* edit = host.edit;
    KaWidgetWindowHarness harness(integration, &host.root, w, h);
    edit->setGeometry(0, 0, w, h);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    ASSERT_NE(host.prefixWidth("iiii", 4), host.prefixWidth("WWWW", 4)) << "the font is not proportional";
    repaint(host.root, harness);
    const KaCodeEditor::ScrollLayout layout = edit->computeScrollLayout_();
    const int lineHeight = edit->lineHeightPx();
    const std::vector<unsigned long> unfocused = grab(harness, "code_editor_caret_ink");

    edit->requestFocusOwnership_();
    edit->caretBlinkTimer()->stop(); // a steady caret for the probe
    for (int line : {0, 1}) {
        const int top = layout.textY + line * lineHeight;
        const int inkRight =
            rightmostInk(unfocused, layout.textX, top, layout.textX + layout.viewportWidth, top + lineHeight, true);
        ASSERT_GT(inkRight, layout.textX) << line;
        edit->setCursorPosition(edit->pieceTable().lineStart(line) + 4);
        repaint(host.root, harness);
        const std::vector<unsigned long> pixels = grab(harness, "code_editor_caret_line" + std::to_string(line));
        // The caret is the only column inked over the whole middle of the row.
        int caret = -1;
        for (int x = layout.textX; x < layout.textX + layout.viewportWidth; ++x) {
            bool full = true;
            for (int y = top + 5; y < top + lineHeight - 5 && full; ++y)
                full = at(pixels, x, y) == rgb(24, 28, 36);
            if (full)
                caret = x;
        }
        EXPECT_NEAR(caret, inkRight + 1, 1) << "line " << line;
        EXPECT_EQ(edit->cursorRect().x, caret) << "line " << line;
    }
}

// A selected word is filled under all of its ink and under none of the next word's,
// on the row's top pixel line, where no glyph reaches.
TEST_F(CodeEditorXvfbTest, SelectedWordCoversItsInkInAProportionalFont) {
    const KaString line = "iiii WWWW mmmm";
    ProportionalEditor host(line + "\n");
    KaCodeEditor* edit = host.edit;
    KaWidgetWindowHarness harness(integration, &host.root, w, h);
    edit->setGeometry(0, 0, w, h);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    repaint(host.root, harness);
    const KaCodeEditor::ScrollLayout layout = edit->computeScrollLayout_();
    const int top = layout.textY;
    const int bottom = top + edit->lineHeightPx();
    const std::vector<unsigned long> plain = grab(harness, "code_editor_word_plain");
    const int wordStart = layout.textX + host.prefixWidth(line, 5);
    const int wordEnd = layout.textX + host.prefixWidth(line, 9);
    const int inkLeft = leftmostInk(plain, wordStart, top, wordEnd, bottom);
    const int inkRight = rightmostInk(plain, wordStart, top, wordEnd, bottom);
    const int nextInk = leftmostInk(plain, wordEnd, top, layout.textX + layout.viewportWidth, bottom);
    ASSERT_GT(inkLeft, layout.textX);
    ASSERT_GT(inkRight, inkLeft);
    ASSERT_GT(nextInk, inkRight);

    edit->setSelection(5, 9);
    repaint(host.root, harness);
    const std::vector<unsigned long> pixels = grab(harness, "code_editor_word_selected");
    const unsigned long selection = rgb(219, 234, 254);
    for (int x = inkLeft; x <= inkRight; ++x)
        EXPECT_EQ(at(pixels, x, top + 1), selection) << "x " << x;
    EXPECT_FALSE(anyPixel(pixels, nextInk, top, layout.textX + layout.viewportWidth, bottom, selection));
    EXPECT_FALSE(anyPixel(pixels, layout.textX, top, wordStart - 1, bottom, selection));
}

// A click puts the caret on the character boundary nearer to it, as the face places the
// characters; a double click selects the word under it.
TEST_F(CodeEditorXvfbTest, ClicksFindCharactersInAProportionalFont) {
    const KaString line = "iWWi mmm";
    ProportionalEditor host(line + "\n");
    KaCodeEditor* edit = host.edit;
    KaWidgetWindowHarness harness(integration, &host.root, w, h);
    edit->setGeometry(0, 0, w, h);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    const KaCodeEditor::ScrollLayout layout = edit->computeScrollLayout_();
    const int y = layout.textY + edit->lineHeightPx() / 2;
    struct Case {
        std::size_t glyph;   // the character clicked
        int quarter;         // where in its width: 1 = a quarter in, 3 = three quarters in
        std::uint64_t caret; // the boundary expected
    };
    for (const Case& c : {Case{1, 1, 1}, Case{1, 3, 2}, Case{2, 1, 2}, Case{2, 3, 3}, Case{5, 3, 6}}) {
        const int left = host.prefixWidth(line, c.glyph);
        const int right = host.prefixWidth(line, c.glyph + 1);
        ASSERT_GE(right - left, 8) << "the glyph is too narrow to click its quarters";
        click(*edit, layout.textX + left + (right - left) * c.quarter / 4, y);
        EXPECT_EQ(edit->cursorPosition(), c.caret) << "glyph " << c.glyph << " quarter " << c.quarter;
    }
    doubleClick(*edit, layout.textX + (host.prefixWidth(line, 5) + host.prefixWidth(line, 8)) / 2, y);
    EXPECT_EQ(edit->selectedText(), "mmm");
    // Past the middle of a word's last character the word is still the one under the pointer.
    const int lastLeft = host.prefixWidth(line, 3);
    doubleClick(*edit, layout.textX + lastLeft + (host.prefixWidth(line, 4) - lastLeft) * 3 / 4, y);
    EXPECT_EQ(edit->selectedText(), "iWWi");
}

// Sets a larger point size on every "W": a format that changes the font, and so the widths.
class LargeWHighlighter : public KaSyntaxHighlighter {
public:
    using KaSyntaxHighlighter::KaSyntaxHighlighter;
    int pointSize = 20;

protected:
    void highlightBlock(const KaString& text) override {
        KaTextCharFormat large;
        large.setPointSize(pointSize);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == 'W')
                setFormat(static_cast<std::int32_t>(i), 1, large);
    }
};

// The measured columns of a line follow its text, the fonts its formats pick and the
// editor's font: after each change the caret at the line's end stands where the face
// puts the end of the text, not where the previous measure did.
TEST_F(CodeEditorXvfbTest, MeasuredColumnsFollowTextFormatAndFontChanges) {
    ProportionalEditor host("iiii\n");
    KaCodeEditor* edit = host.edit;
    auto* highlighter = new LargeWHighlighter(edit->document());
    edit->setSyntaxHighlighter(highlighter);
    KaWidgetWindowHarness harness(integration, &host.root, w, h);
    edit->setGeometry(0, 0, w, h);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    const auto width = [&](const KaString& text, int points) {
        KaFont font = edit->getFont();
        if (points > 0) {
            font.pointSize = points;
            font.pixelSize = 0;
        }
        return KaWidgetPlatformAdapter::textWidthUntil(edit->nativeHandle, text, font, text.size(), 0);
    };
    const auto caretAtEnd = [&] {
        edit->setCursorPosition(4);
        repaint(host.root, harness); // paints measure the line too
        return edit->cursorRect().x - edit->computeScrollLayout_().textX;
    };
    EXPECT_EQ(caretAtEnd(), width("iiii", 0));

    // The text changes, the length does not.
    edit->eraseTextAt(0, 4);
    edit->insertTextAt(0, "iWWi");
    ASSERT_TRUE(pumpUntil([&] { return !edit->document()->block(0).layoutFormatRanges.empty(); }));
    const int large = width("WW", 20);
    ASSERT_GT(large, width("WW", 0));
    EXPECT_EQ(caretAtEnd(), 2 * width("i", 0) + large);

    // Only the formats change.
    highlighter->pointSize = 28;
    highlighter->rehighlightRangeInternal_(0, 0, false);
    EXPECT_EQ(caretAtEnd(), 2 * width("i", 0) + width("WW", 28));

    // The editor's font changes: the unformatted "i" take the new size.
    const int smallI = width("i", 0);
    KaFont font = edit->getFont();
    font.pointSize = 16;
    edit->setFont(font);
    ASSERT_GT(width("i", 0), smallI);
    EXPECT_EQ(caretAtEnd(), 2 * width("i", 0) + width("WW", 28));
}

} // namespace
