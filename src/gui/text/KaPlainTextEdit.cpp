// Construction, layout (padding, rows, wrapping, hit testing, scrolling, size hints)
// and painting of the plain text editor; editing lives in KaPlainTextEditEditing.cpp.
#include "gui/text/KaPlainTextEdit.h"
#include "core/types/KaSaturate.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaCaretRepaint.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaUtf8Walk.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/StyleSheet.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <climits>

namespace {

// Turns the text in text_ into rows and does the layout, hit testing, scrolling, size hints and
// painting in terms of those rows. A row is a whole text line or, with wrapping in force, the part
// of a line between two cuts held in visualIndex_; effectiveLineCount_, effectiveLineStart_ and
// rowLength_ hide the difference from the rest of the code. The cuts hold for one width and one
// font, kept in wrappedWidth_ and wrappedFont_, so a change of either needs a rebuild before rows
// are read again. Positions, columns and cuts are byte offsets, moved back to the start of a UTF-8
// character before they are used as a cursor.
constexpr KaColor kWhite{255, 255, 255};
constexpr KaColor kBorder{220, 224, 232};
constexpr KaColor kText{24, 28, 36};
constexpr KaColor kDisabledText{150, 150, 150};
constexpr KaColor kSelection{219, 234, 254};
constexpr KaColor kPlaceholder{160, 160, 160};
constexpr int kRowTextFormat = 36; // vertically centred, single line

KaFlagSet<DrawTextFormat> rowFormat() {
    return KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{kRowTextFormat});
}

} // namespace

KaPlainTextEdit::KaPlainTextEdit(KaWidget* parent) : KaFrame(parent) {
    resize(420, 160);
    setCursor(CursorType::IBeam);
    setFocusPolicy(FocusPolicyEnum::Strong);
    setFrameShape(Panel);
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = 11;
    font.pixelSize = 14;
    font.weight = 500;
    setFont(font);
    ensureBlinkTimer_();
}

KaPlainTextEdit::~KaPlainTextEdit() = default;

// Makes the timer and the three connections once. The guard matters for the connections too: a
// second set would flip the caret phase twice per tick.
void KaPlainTextEdit::ensureBlinkTimer_() {
    if (blinkTimer_ != nullptr)
        return;
    blinkTimer_ = new KaTimer(this, 500);
    KaObject::connect(blinkTimer_, &KaTimer::timeout, this, [this] {
        if (!Focus_)
            return;
        caretPhase_ = !caretPhase_;
        kaRepaintCaret(this);
    });
    KaObject::connect(this, &KaWidget::FocusChanged, this, [this](const bool& focused) {
        // Restarting at the visible phase shows the caret as soon as focus arrives instead of up
        // to half a second later. If the editor is still hidden then, the timer stays off until
        // VisibleChanged starts it.
        caretPhase_ = true;
        if (focused && isVisibleInHierarchy())
            blinkTimer_->start();
        else
            blinkTimer_->stop();
        // The whole editor is repainted, not just the caret, because the border colour and the
        // placeholder depend on focus as well.
        update();
    });
    KaObject::connect(this, &KaWidget::VisibleChanged, this, [this](const bool& visible) {
        if (!visible)
            blinkTimer_->stop();
        else if (Focus_)
            blinkTimer_->start();
    });
}

void KaPlainTextEdit::setPlaceholderText(const KaString& text) {
    if (placeholderText_ == text)
        return;
    placeholderText_ = text;
    update();
}

void KaPlainTextEdit::setWordWrap(bool wrap) {
    if (wrap_ == wrap)
        return;
    wrap_ = wrap;
    // The rebuild must come first: it changes which row the cursor is in, and ensureCursorVisible
    // scrolls by row number.
    rebuildVisualLines_();
    ensureCursorVisible();
    update();
}

void KaPlainTextEdit::setFocusedBorderColor(const KaColor& colour) {
    focusedBorderColor_ = colour;
    update();
}

// ---- Layout ----

int KaPlainTextEdit::lineHeightPx() const {
    const KaFont font = getFont();
    // textLineGrowth is asked again only when the font or the display differs from the cached
    // pair; a negative lineGrowth_ means nothing has been measured yet.
    if (lineGrowth_ < 0 || lineGrowthDisplay_ != nativeHandle.display || !(lineGrowthFont_ == font)) {
        lineGrowth_ = textLineGrowth(*this, font);
        lineGrowthFont_ = font;
        lineGrowthDisplay_ = nativeHandle.display;
    }
    // A point size of 11 gives 21 pixels, 4 gives the floor of 18 and 30 the cap of 34. The growth
    // is added after the clamp, so a row can be taller than 34.
    return std::clamp(font.pointSize + 10, 18, 34) + lineGrowth_;
}

// Reads one to four values in the CSS order: "4 8" sets top and bottom to 4, right and left to 8.
// Each value is parsed with the matching side of the fallback as its default.
KaPlainTextEdit::Padding KaPlainTextEdit::parsePaddingShorthand(const KaString& value, const Padding& fallback) {
    if (value.empty())
        return fallback;
    // Split at any white space: a tab between two values separates them as a space does.
    KaList<KaString> tokens;
    std::string current;
    for (const char c : value) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!current.empty())
                tokens.push_back(KaString(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        tokens.push_back(KaString(current));
    // A value of nothing but white space passes the first test yet yields no token, so it also
    // gives the fallback.
    if (tokens.empty())
        return fallback;
    const auto px = [](const KaString& token, int fallbackValue) {
        return StyleSheet::parsePixelValue(token, fallbackValue);
    };
    Padding p = fallback;
    switch (tokens.size()) {
    case 1:
        p.top = p.right = p.bottom = p.left = px(tokens[0], fallback.top);
        break;
    case 2:
        p.top = p.bottom = px(tokens[0], fallback.top);
        p.right = p.left = px(tokens[1], fallback.right);
        break;
    case 3:
        p.top = px(tokens[0], fallback.top);
        p.right = p.left = px(tokens[1], fallback.right);
        p.bottom = px(tokens[2], fallback.bottom);
        break;
    // Zero tokens returned earlier, so at least four are present here; a fifth or later one is
    // ignored.
    default:
        p.top = px(tokens[0], fallback.top);
        p.right = px(tokens[1], fallback.right);
        p.bottom = px(tokens[2], fallback.bottom);
        p.left = px(tokens[3], fallback.left);
        break;
    }
    return p;
}

KaPlainTextEdit::Padding KaPlainTextEdit::resolvePadding(const StyleSheet* sheet) const {
    Padding p{10, 12, 10, 12};
    if (sheet == nullptr)
        return p;
    KaList<KaString> classes = classHierarchy();
    // Appended at the end, KaWidget is read first in the reverse walk below, so its values are
    // defaults that the other classes override.
    if (std::find(classes.begin(), classes.end(), KaString("KaWidget")) == classes.end())
        classes.push_back("KaWidget");
    KaString shorthand, top, right, bottom, left;
    // The walk runs from the back of the list to the front and each non-empty value replaces the
    // one before, so the class nearest the front wins. Each property is settled separately.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
        if (it->empty())
            continue;
        const auto take = [&](const char* property, KaString& into) {
            KaString value = sheet->getStyleProperty(*it, property);
            if (!value.empty())
                into = value;
        };
        take("padding", shorthand);
        take("padding-top", top);
        take("padding-right", right);
        take("padding-bottom", bottom);
        take("padding-left", left);
    }
    if (!shorthand.empty())
        p = parsePaddingShorthand(shorthand, p);
    // Single sides are applied after the shorthand whichever class they came from: a padding-top
    // found on the last class still beats a padding found on the first.
    if (!top.empty())
        p.top = StyleSheet::parsePixelValue(top, p.top);
    if (!right.empty())
        p.right = StyleSheet::parsePixelValue(right, p.right);
    if (!bottom.empty())
        p.bottom = StyleSheet::parsePixelValue(bottom, p.bottom);
    if (!left.empty())
        p.left = StyleSheet::parsePixelValue(left, p.left);
    p.top = std::max(0, p.top);
    p.right = std::max(0, p.right);
    p.bottom = std::max(0, p.bottom);
    p.left = std::max(0, p.left);
    return p;
}

int KaPlainTextEdit::borderWidth_() const {
    StyleSheet* sheet = const_cast<KaPlainTextEdit*>(this)->getToolSheet();
    if (sheet == nullptr)
        return 1;
    KaColor colour = kBorder;
    int border = 1;
    int radius = 12;
    resolveBorder(sheet, colour, border, radius);
    // Only the width is used here; the colour and radius are passed because resolveBorder fills
    // all three.
    return std::max(0, border);
}

int KaPlainTextEdit::effectiveLineCount_() const {
    if (wrapInForce_())
        return visualIndex_.rowCount();
    return static_cast<int>(std::min<std::int64_t>(text_.lineCount(), INT_MAX));
}

// Maps a row to the byte where it starts. For a line starting at 100 with cuts 40 and 75, its
// three rows start at 100, 140 and 175. With wrapping in force, a row out of range gives 0.
std::uint64_t KaPlainTextEdit::effectiveLineStart_(int row) const {
    if (!wrapInForce_())
        return text_.lineStart(row);
    if (row < 0 || row >= effectiveLineCount_())
        return 0;
    const KaVisualLineIndex::RowPosition at = visualIndex_.positionOfRow(row);
    const std::uint64_t lineStart = text_.lineStart(at.line);
    return at.subRow == 0 ? lineStart : lineStart + visualIndex_.cuts(at.line)[static_cast<std::size_t>(at.subRow - 1)];
}

std::uint64_t KaPlainTextEdit::rowLength_(int row) const {
    if (!wrapInForce_()) {
        const std::int64_t length = text_.lineLength(row);
        // The table answers a negative line with the length of the whole text, so a negative row
        // is turned into 0 here.
        return row < 0 ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(0, length));
    }
    if (row < 0 || row >= effectiveLineCount_())
        return 0;
    const KaVisualLineIndex::RowPosition at = visualIndex_.positionOfRow(row);
    const KaVisualLineIndex::Cuts& cuts = visualIndex_.cuts(at.line);
    const std::uint64_t from = at.subRow == 0 ? 0 : cuts[static_cast<std::size_t>(at.subRow - 1)];
    // A row ends at the next cut, and the last row of a line at the line's length without its line
    // feed. With cuts 40 and 75 in a line of 90 bytes the rows are 40, 35 and 15 bytes long.
    const std::uint64_t to = static_cast<std::size_t>(at.subRow) < cuts.size()
                                 ? cuts[static_cast<std::size_t>(at.subRow)]
                                 : static_cast<std::uint64_t>(std::max<std::int64_t>(0, text_.lineLength(at.line)));
    return to > from ? to - from : 0;
}

KaString KaPlainTextEdit::effectiveLineContent_(int row) const {
    if (row < 0 || row >= effectiveLineCount_())
        return {};
    const std::uint64_t start = effectiveLineStart_(row);
    const std::uint64_t length = rowLength_(row);
    if (length == 0 || start >= text_.length())
        return {};
    return text_.substr(start, length);
}

// Lists every wrapped row as start and length; the list is empty when wrapping is not in force. A
// line with n cuts gives n + 1 rows, so an empty line still gives one row of length 0.
KaList<KaPlainTextEdit::VisualLine> KaPlainTextEdit::visualLines() const {
    KaList<VisualLine> rows;
    if (!wrapInForce_())
        return rows;
    for (int line = 0; line < visualIndex_.lineCount(); ++line) {
        const std::uint64_t start = text_.lineStart(line);
        const std::uint64_t length = static_cast<std::uint64_t>(std::max<std::int64_t>(0, text_.lineLength(line)));
        std::uint64_t from = 0;
        for (std::uint64_t cut : visualIndex_.cuts(line)) {
            rows.push_back({start + from, cut - from});
            from = cut;
        }
        rows.push_back({start + from, length - from});
    }
    return rows;
}

std::uint64_t KaPlainTextEdit::characterStart_(std::uint64_t position) const {
    const std::uint64_t size = text_.length();
    return ka::text::characterStartAtOrBefore([this](std::uint64_t at) { return text_.charAt(at); },
                                              std::min(position, size), size);
}

std::uint64_t KaPlainTextEdit::previousCharacter_(std::uint64_t position) const {
    return ka::text::previousCharacterStart([this](std::uint64_t at) { return text_.charAt(at); }, position,
                                            text_.length());
}

std::uint64_t KaPlainTextEdit::nextCursorBoundary_(std::uint64_t position) const {
    const std::uint64_t size = text_.length();
    if (position >= size)
        return size;
    const auto byteAt = [this](std::uint64_t at) { return text_.charAt(at); };
    // Stepping back to the character start first makes a position inside a character land at that
    // character's end: from byte 1 of a three-byte character at 0 the result is 3.
    return ka::text::nextCharacterStart(byteAt, ka::text::characterStartAtOrBefore(byteAt, position, size), size);
}

std::uint64_t KaPlainTextEdit::clampUtf8BoundaryInText_(const KaString& text, std::uint64_t position) {
    const std::uint64_t size = text.size();
    return ka::text::characterStartAtOrBefore([&text](std::uint64_t at) { return text[at]; }, position, size);
}

int KaPlainTextEdit::rowOfPosition_(std::uint64_t position) const {
    position = characterStart_(position);
    const int line = text_.lineForOffset(position);
    if (!wrapInForce_())
        return std::clamp(line, 0, std::max(0, effectiveLineCount_() - 1));
    const KaVisualLineIndex::Cuts& cuts = visualIndex_.cuts(std::clamp(line, 0, visualIndex_.lineCount() - 1));
    const std::uint64_t inLine = position - text_.lineStart(line);
    // Counts the cuts at or before the position, so a position exactly on a cut belongs to the row
    // that starts there. With cuts 40 and 75, offset 39 gives sub-row 0, 40 gives 1 and 80 gives
    // 2.
    const auto sub = std::upper_bound(cuts.begin(), cuts.end(), inLine) - cuts.begin();
    const std::int64_t row = visualIndex_.firstRowOfLine(line) + sub;
    return static_cast<int>(std::clamp<std::int64_t>(row, 0, std::max(0, effectiveLineCount_() - 1)));
}

// The column is counted in bytes from the row start, not in characters or pixels; textWidth_ turns
// it into pixels when the caret is painted.
KaPlainTextEdit::CursorInfo KaPlainTextEdit::cursorInfo() const {
    const std::uint64_t position = characterStart_(cursorPosition_);
    const int row = rowOfPosition_(position);
    const std::uint64_t start = effectiveLineStart_(row);
    const std::uint64_t column = position >= start ? position - start : 0;
    return {row, static_cast<int>(std::min<std::uint64_t>(column, INT_MAX)), start};
}

// Turns a row and a byte column back into a text position. The column is held within the row and
// moved back to a character start, so column 1 in a row that begins with a two-byte character
// gives the row start.
std::uint64_t KaPlainTextEdit::positionAtColumn_(int row, int column) const {
    const KaString content = effectiveLineContent_(row);
    const std::uint64_t inRow = clampUtf8BoundaryInText_(
        content, std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(0, column)), content.size()));
    return std::min(effectiveLineStart_(row) + inRow, text_.length());
}

// ---- Wrapping ----

int KaPlainTextEdit::wrapAvailableWidth_() const {
    const Padding p = resolvePadding(const_cast<KaPlainTextEdit*>(this)->getToolSheet());
    // This must stay equal to the content width paintEvent computes, or wrapped rows would not
    // match the box they are drawn in. It can be zero or negative in a narrow editor;
    // rebuildVisualLines_ then makes no rows.
    return kaSaturateToInt(static_cast<long long>(width) - 2LL * borderWidth_() - p.left - p.right);
}

bool KaPlainTextEdit::loadCharacterWidths_() const {
    return characterWidths_.load(nativeHandle, getFont());
}

// Fills each row with as many characters as fit, then moves the cut back to just after the last
// blank. With room for six equally wide characters, "one two three" first reaches byte 6, goes
// back to 4, then cuts again at 8, giving "one ", "two " and "three". The cuts ascend and count
// from the line start.
KaVisualLineIndex::Cuts KaPlainTextEdit::wrapLine_(std::string_view line, int available) const {
    KaVisualLineIndex::Cuts cuts;
    // Without a font every candidate is estimated to fit: the line stays one row.
    if (!characterWidths_.isLoaded())
        return cuts;
    const std::uint64_t size = line.size();
    const auto byteAt = [line](std::uint64_t at) { return line[at]; };
    const auto widthOf = [&](std::uint64_t from, std::uint64_t to) {
        return characterWidths_.rangeWidth(line, from, to);
    };
    std::uint64_t from = 0;
    while (from < size) {
        // The first character is taken whatever its width, so each row moves forward and the loop
        // ends even when one character is wider than the space.
        std::uint64_t end = ka::text::nextCharacterStart(byteAt, from, size);
        long long sum = widthOf(from, end);
        while (sum <= available && end < size) {
            const std::uint64_t next = ka::text::nextCharacterStart(byteAt, end, size);
            const long long grown = sum + widthOf(end, next);
            if (grown > available)
                break;
            sum = grown;
            end = next;
        }
        // The rest of the line fits, and the end of the line is not stored as a cut.
        if (end >= size)
            break;
        // Searches backwards from the last byte that fits down to from + 1. A blank in the row's
        // first byte is not considered, since cutting there would leave a row holding only that
        // blank. With no blank found, the cut stays between two characters. Comparing bytes is
        // enough because no byte of a multi-byte UTF-8 character equals a space or a tab.
        for (std::uint64_t at = end; at-- > from + 1;) {
            if (line[at] == ' ' || line[at] == '\t') {
                end = at + 1;
                break;
            }
        }
        cuts.push_back(end);
        from = end;
    }
    return cuts;
}

// Wraps the whole text anew. The index and the width are reset first, so the early returns leave
// no rows from an earlier layout behind.
void KaPlainTextEdit::rebuildVisualLines_() {
    visualIndex_.clear();
    wrappedWidth_ = 0;
    if (!wrap_ || !wrapAllowed_ || width <= 0)
        return;
    const int available = wrapAvailableWidth_();
    if (available <= 1)
        return;
    // The widths have to be loaded before wrapLine_ runs, which makes no cuts without them, and
    // before fontId is recorded as the font of this layout.
    loadCharacterWidths_();
    wrappedWidth_ = available;
    wrappedFont_ = characterWidths_.fontId();
    const int lines = static_cast<int>(std::min<std::int64_t>(text_.lineCount(), INT_MAX));
    std::vector<KaVisualLineIndex::Cuts> all(static_cast<std::size_t>(lines));
    for (int line = 0; line < lines; ++line) {
        // An empty line keeps its empty list of cuts, which stands for one row.
        if (text_.lineLength(line) > 0)
            all[static_cast<std::size_t>(line)] = wrapLine_(text_.lineContent(line), available);
    }
    visualIndex_.assign(std::move(all));
}

// Returns true when it has rewrapped every line, which tells rewrapLines_ that nothing is left to
// do.
bool KaPlainTextEdit::rewrapIfFontChanged_() {
    if (!wrapInForce_())
        return false;
    loadCharacterWidths_();
    if (characterWidths_.fontId() == wrappedFont_)
        return false;
    rebuildVisualLines_();
    return true;
}

void KaPlainTextEdit::rewrapLines_(int firstLine, int oldCount, int newCount) {
    if (!wrapInForce_() || rewrapIfFontChanged_())
        return;
    std::vector<KaVisualLineIndex::Cuts> lines(static_cast<std::size_t>(std::max(0, newCount)));
    for (int i = 0; i < newCount; ++i) {
        if (text_.lineLength(firstLine + i) > 0)
            lines[static_cast<std::size_t>(i)] = wrapLine_(text_.lineContent(firstLine + i), wrappedWidth_);
    }
    visualIndex_.replaceLines(firstLine, oldCount, std::move(lines));
}

// ---- Hit testing and scrolling ----

void KaPlainTextEdit::updateCursorFromPosition(int x, int y) {
    const Padding p = resolvePadding(getToolSheet());
    const int rows = std::max(1, effectiveLineCount_());
    // With a top padding of 10 and rows of 21 pixels, y = 55 gives 44 / 21 = 2, the third visible
    // row. A y above the content counts as the first visible row, one below the text as the last
    // row.
    const long long rowInView = std::max<long long>(0, (static_cast<long long>(y) - p.top - 1) / lineHeightPx());
    const int row = static_cast<int>(std::clamp<long long>(rowInView + firstVisibleRow_, 0, rows - 1));
    const KaString content = effectiveLineContent_(row);
    int available = kaSaturateToInt(static_cast<long long>(width) - p.left - p.right - 2);
    if (available <= 0)
        available = 1;
    std::uint64_t index = KaWidgetPlatformAdapter::characterIndexAtPosition(
        nativeHandle, content, getFont(), kaSaturateToInt(static_cast<long long>(x) - p.left - 1), available);
    // The index counts within the row only. It is held to the row and moved to a character start
    // before the row's start is added.
    index = clampUtf8BoundaryInText_(content, std::min<std::uint64_t>(index, content.size()));
    cursorPosition_ = std::min(effectiveLineStart_(row) + index, text_.length());
}

// Counts whole rows only, 4 for a height of 100 and rows of 21, but never less than 1, so
// scrolling still works in an editor lower than one row.
int KaPlainTextEdit::rowsPerPage_(int contentHeight) const {
    return std::max(1, std::max(0, contentHeight) / lineHeightPx());
}

// The last full page is the furthest scroll: 100 rows at 4 per page stop at row 96. A text shorter
// than a page stays at 0.
int KaPlainTextEdit::clampFirstVisibleRow_(int rowsPerPage) const {
    return std::clamp(firstVisibleRow_, 0, std::max(0, effectiveLineCount_() - rowsPerPage));
}

void KaPlainTextEdit::ensureCursorVisible() {
    const Padding p = resolvePadding(getToolSheet());
    const int perPage = rowsPerPage_(kaSaturateToInt(static_cast<long long>(height) - p.top - p.bottom - 2));
    // Clamped before the comparison because the row count or the height may have changed since the
    // last scroll, which would leave the old value past the end.
    firstVisibleRow_ = clampFirstVisibleRow_(perPage);
    const int row = cursorInfo().line;
    if (row < firstVisibleRow_)
        firstVisibleRow_ = row;
    else if (static_cast<long long>(row) >= static_cast<long long>(firstVisibleRow_) + perPage)
        firstVisibleRow_ = row - perPage + 1;
    firstVisibleRow_ = clampFirstVisibleRow_(perPage);
}

void KaPlainTextEdit::wheelEvent(WheelEvent* event) {
    if (event == nullptr)
        return;
    const bool inside = event->x >= 0 && event->x < width && event->y >= 0 && event->y < height;
    if (!inside || event->horizontal() || event->delta == 0) {
        KaFrame::wheelEvent(event);
        return;
    }
    const Padding p = resolvePadding(getToolSheet());
    const int perPage = rowsPerPage_(kaSaturateToInt(static_cast<long long>(height) - p.top - p.bottom - 2));
    firstVisibleRow_ = clampFirstVisibleRow_(perPage);
    // One wheel notch is a delta of 120 and moves one row. Smaller deltas, as from a touchpad,
    // would divide to 0, so they move one row in their direction.
    int steps = event->delta / 120;
    if (steps == 0)
        steps = event->delta > 0 ? 1 : -1;
    const long long target = static_cast<long long>(firstVisibleRow_) - steps;
    firstVisibleRow_ = static_cast<int>(std::clamp<long long>(target, 0, std::max(0, effectiveLineCount_() - perPage)));
    // The event is accepted even when the text is already at its top or bottom and does not move.
    event->accept();
    update();
}

void KaPlainTextEdit::resizeEvent(ResizeEvent* event) {
    KaFrame::resizeEvent(event);
    // Without wrapping the rows do not depend on the width, so the base class handling is enough.
    if (!wrap_)
        return;
    rebuildVisualLines_();
    ensureCursorVisible();
    update();
}

// ---- Size hints ----

namespace {

struct HintShape {
    int letters;
    int rows;
    int minWidth;
    int minHeight;
};

} // namespace

// Sizes the editor for a number of letters and rows, with b2 as both borders together. At 14
// pixels a letter counts as 8 wide, so 24 letters take 192 before border and padding. The minimums
// are applied first and the maximums last, so a maximum wins where they conflict.
static KaSize plainTextHint(const KaPlainTextEdit& edit, const KaPlainTextEdit::Padding& p, int b2, int px, int rowH,
                            KaSize styleMin, KaSize styleMax, const HintShape& shape) {
    const long long letterWidth = std::max(4, static_cast<int>(px * 0.6));
    long long w = b2 + static_cast<long long>(p.left) + p.right + shape.letters * letterWidth;
    long long h =
        static_cast<long long>(shape.rows) * std::max(rowH, static_cast<int>(px * 1.4)) + b2 + p.top + p.bottom;
    w = std::max<long long>(w, std::max({shape.minWidth, styleMin.width, edit.minimumWidth}));
    h = std::max<long long>(h, std::max({shape.minHeight, styleMin.height, edit.minimumHeight}));
    w = std::min<long long>(w, std::min(styleMax.width, edit.maximumWidth));
    h = std::min<long long>(h, std::min(styleMax.height, edit.maximumHeight));
    return {kaSaturateToInt(w), kaSaturateToInt(h)};
}

KaSize KaPlainTextEdit::sizeHint() const {
    auto* self = const_cast<KaPlainTextEdit*>(this);
    const KaFont font = self->resolvedStyleSnapshot_(styleStateFlags_()).font;
    int px = font.pixelSize;
    if (px < 1)
        px = static_cast<int>(std::max(1, font.pointSize) * 96.0 / 72.0 + 0.5);
    return plainTextHint(*this, resolvePadding(self->getToolSheet()), 2 * borderWidth_(), px, lineHeightPx(),
                         resolvedStyleMinimumSize_(), resolvedStyleMaximumSize_(), {24, 8, 256, 192});
}

// Works as sizeHint does, with half the letters and rows and smaller floors.
KaSize KaPlainTextEdit::minimumSizeHint() const {
    auto* self = const_cast<KaPlainTextEdit*>(this);
    const KaFont font = self->resolvedStyleSnapshot_(styleStateFlags_()).font;
    int px = font.pixelSize;
    if (px < 1)
        px = static_cast<int>(std::max(1, font.pointSize) * 96.0 / 72.0 + 0.5);
    return plainTextHint(*this, resolvePadding(self->getToolSheet()), 2 * borderWidth_(), px, lineHeightPx(),
                         resolvedStyleMinimumSize_(), resolvedStyleMaximumSize_(), {12, 4, 160, 96});
}

// ---- Painting ----

int KaPlainTextEdit::textWidth_(const KaString& text, std::uint64_t count, int fallbackWidth) const {
    // The loaded widths are the ones wrapLine_ measures with, so the caret and the selection line
    // up with the wrapping. The platform is asked only when no widths are loaded.
    if (characterWidths_.isLoaded())
        return text.empty() || count == 0 ? 0 : characterWidths_.widthOf(text, count);
    return KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, text, getFont(), count, fallbackWidth);
}

// Cuts a row to the bytes needed to reach the given width, so a very long unwrapped line is not
// handed to the painter whole. Without loaded widths the row is returned uncut.
std::string_view KaPlainTextEdit::visibleBytes_(std::string_view row, int width) const {
    if (!characterWidths_.isLoaded())
        return row;
    // Whole characters only, so the text stays whole UTF-8.
    const std::size_t i = characterWidths_.lengthReaching(row, width);
    return row.substr(0, i);
}

void KaPlainTextEdit::paintFrame_(KaPainter* painter) {
    KaColor border = kBorder;
    int borderWidth = 1;
    int radius = 12;
    const bool focused = Focus_ && isEnabledInHierarchy();
    StyleSheet* sheet = getToolSheet();
    if (sheet == nullptr) {
        painter->fillRoundedRect({0, 0, width, height}, radius, kWhite, focused ? focusedBorderColor_ : border,
                                 borderWidth);
        return;
    }
    resolveBorder(sheet, border, borderWidth, radius);
    if (focused)
        border = focusedBorderColor_;
    // With a sheet there are three cases: no background set gives a white fill, a visible one is
    // filled with its colour, and a hidden or fully transparent one draws only the outline,
    // leaving what lies behind in view.
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
    if (!s.hasBackground)
        painter->fillRoundedRect({0, 0, width, height}, radius, kWhite, border, borderWidth);
    else if (s.backgroundVisible && s.backgroundAlpha > 0.0f)
        painter->fillRoundedRect({0, 0, width, height}, radius, s.background, border, borderWidth);
    else
        painter->drawRect({0, 0, width, height}, border, borderWidth);
}

// Draws the selection first and the text over it; the other way round the opaque fill would cover
// the letters.
void KaPlainTextEdit::paintRow_(KaPainter* painter, int row, const KaRect& box, const KaColor& textColour) {
    const KaString content = effectiveLineContent_(row);
    const int fallback = std::max(1, box.width);
    if (hasSelection()) {
        const std::uint64_t rowStart = effectiveLineStart_(row);
        // The anchor may lie after the end when selecting backwards, so both are ordered and then
        // cut to this row. For a row of 20 bytes at 100, a selection from 110 back to 90 covers
        // 100 to 110.
        const std::uint64_t lower = std::max(std::min(selectionAnchor_, selectionEnd_), rowStart);
        const std::uint64_t upper = std::min(std::max(selectionAnchor_, selectionEnd_), rowStart + content.size());
        if (lower < upper) {
            const int x1 = textWidth_(content, lower - rowStart, fallback);
            const int x2 = textWidth_(content, upper - rowStart, fallback);
            const KaRect fill{kaSaturateToInt(static_cast<long long>(box.x) + std::min(x1, x2)), box.y,
                              kaSaturateToInt(std::abs(static_cast<long long>(x2) - x1)), box.height};
            painter->fillRect(fill, kSelection, kSelection, 0);
        }
    }
    const std::string_view visible = visibleBytes_(content, box.width);
    painter->drawText(box, visible.size() == content.size() ? content : KaString(std::string(visible)), rowFormat(),
                      textColour, font_);
}

void KaPlainTextEdit::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    KaPainter* painter = event->painter;
    paintFrame_(painter);
    // The widths are loaded before anything is measured, and the rewrap runs before the row count
    // is read. A font change can alter that count, and the scroll position is clamped against it
    // below.
    loadCharacterWidths_();
    rewrapIfFontChanged_();
    const int border = borderWidth_();
    const Padding p = resolvePadding(getToolSheet());
    const KaRect content{
        kaSaturateToInt(static_cast<long long>(border) + p.left),
        kaSaturateToInt(static_cast<long long>(border) + p.top),
        kaSaturateToInt(std::max<long long>(0, static_cast<long long>(width) - 2LL * border - p.left - p.right)),
        kaSaturateToInt(std::max<long long>(0, static_cast<long long>(height) - 2LL * border - p.top - p.bottom))};
    const int rowHeight = lineHeightPx();
    const int perPage = rowsPerPage_(content.height);
    firstVisibleRow_ = clampFirstVisibleRow_(perPage);
    KaColor textColour = kText;
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
    if (getToolSheet() != nullptr && s.hasTextColor)
        textColour = s.textColor;
    // Checked last so that the disabled colour also replaces a text colour from the sheet.
    if (!isEnabledInHierarchy())
        textColour = kDisabledText;
    painter->pushClipRect(content);
    const int rows = effectiveLineCount_();
    // One row more than a page is drawn, so the partly visible row at the bottom is not left
    // blank; the clip cuts it. With row 10 at the top and 4 per page, rows 10 to 14 are drawn.
    const int lastRow =
        static_cast<int>(std::min<long long>(rows, static_cast<long long>(firstVisibleRow_) + perPage + 1));
    for (int row = firstVisibleRow_; row < lastRow; ++row) {
        const KaRect box{content.x,
                         kaSaturateToInt(content.y + static_cast<long long>(row - firstVisibleRow_) * rowHeight),
                         content.width, rowHeight};
        paintRow_(painter, row, box, textColour);
    }
    if (text_.length() == 0 && !placeholderText_.empty() && !Focus_)
        painter->drawText({content.x, content.y, content.width, rowHeight}, placeholderText_, rowFormat(), kPlaceholder,
                          font_);
    if (Focus_ && caretPhase_) {
        const CursorInfo info = cursorInfo();
        // The caret is drawn only when its row is among those just painted; scrolled out of view
        // it is skipped.
        if (info.line >= firstVisibleRow_ && info.line < lastRow) {
            const KaString rowText = effectiveLineContent_(info.line);
            const int x = kaSaturateToInt(
                static_cast<long long>(content.x) +
                textWidth_(rowText, std::min<std::uint64_t>(info.column, rowText.size()), std::max(1, content.width)));
            const int top =
                kaSaturateToInt(content.y + static_cast<long long>(info.line - firstVisibleRow_) * rowHeight);
            painter->drawLine(x, top + 4, x, top + rowHeight - 4, textColour, 1);
        }
    }
    painter->popClipRect();
    painter->finalize();
}
