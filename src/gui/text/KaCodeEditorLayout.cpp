// Layout of the code editor: character columns, gutter, text area and scroll bars,
// scrolling to the cursor, hit testing, and the time-sliced highlighting of large texts.
#include "core/types/KaSaturate.h"
#include "gui/text/KaCodeEditor.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaSyntaxHighlighter.h"
#include "gui/text/KaTextDocument.h"
#include "gui/widgets/ResizeEvent.h"

#include <algorithm>
#include <climits>

namespace {

// Serves both as the size of one timer slice in runHighlightSlice_ and as the floor of the limit
// set in updateChangePassLimit_.
constexpr int kSliceBlocks = 256;
constexpr int kVisibleMargin = 8;
// Bounds the backward search for a highlighted block, so a scroll deep into unhighlighted text
// costs at most this many extra blocks.
constexpr int kBackWalkLimit = 512;

// Values below 10, zero and negatives included, count as one digit. 1234 shrinks to 123, 12 and 1,
// which gives 4.
int digits(long long value) {
    int count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

} // namespace

// ---- Rows ----

int KaCodeEditor::visibleLineCount_() const {
    // An empty row list counts as no folding at all, so the row count then falls back to the
    // document's line count rather than to zero. documentLineForVisibleRow_ tests the same
    // condition, and the two must stay in step.
    if (allLinesVisible_ || visibleLines_.empty())
        return lineCount_();
    return static_cast<int>(std::min<std::size_t>(visibleLines_.size(), INT_MAX));
}

// Rows outside the range are clamped instead of rejected, so a caller gets the first or last shown
// line. The unfolded branch needs at least one line, because std::clamp requires an upper bound
// not below the lower one.
int KaCodeEditor::documentLineForVisibleRow_(int row) const {
    if (!allLinesVisible_ && !visibleLines_.empty()) {
        const int last = static_cast<int>(visibleLines_.size()) - 1;
        return visibleLines_[static_cast<std::size_t>(std::clamp(row, 0, last))];
    }
    return std::clamp(row, 0, lineCount_() - 1);
}

KaString KaCodeEditor::documentLineText_(int line) const {
    if (line < 0 || line >= lineCount_())
        return {};
    const std::int64_t length = pieceTable().lineLength(line);
    if (length <= 0)
        return {};
    return pieceTable().substr(pieceTable().lineStart(line), static_cast<std::uint64_t>(length));
}

// ---- Measures ----

void KaCodeEditor::refreshCharWidthCache_() {
    // The cached width is keyed by font and display, and a positive charWidth_ marks it as
    // measured. Whatever is derived from the width has to be renewed here as well.
    const KaFont font = getFont();
    // A width taken before the window had a display is the fallback's: measure again once it has one.
    if (charWidth_ > 0 && font == charWidthFont_ && charWidthDisplay_ == nativeHandle.display)
        return;
    charWidthFont_ = font;
    charWidthDisplay_ = nativeHandle.display;
    int measured = KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, "M", font, 1, 8);
    // A failed measurement becomes 8, so charWidth_ is positive from here on and can be used as a
    // divisor and as the "measured" mark.
    charWidth_ = measured < 1 ? 8 : measured;
    lineGeometry_.setFont(nativeHandle, font, charWidth_);
    // The longest line is cached in pixels, so a new width makes it stale even though the text has
    // not changed.
    maxLineWidthDirty_ = true;
}

// Uses the line's measured x table if there is one, otherwise a fixed grid of charWidth_ per byte:
// column 5 at width 8 gives 40. With a table, a column past the end yields its last entry, the end
// of the line.
long long KaCodeEditor::columnX_(int line, std::uint64_t column) {
    if (const std::vector<std::int32_t>* xs = measuredColumns_(line))
        return (*xs)[static_cast<std::size_t>(std::min<std::uint64_t>(column, xs->size() - 1))];
    // The cap on the column keeps the 64-bit product from overflowing.
    return static_cast<long long>(charWidth_) * static_cast<long long>(std::min<std::uint64_t>(column, INT_MAX));
}

// The inverse of columnX_. With nearest the result is the boundary closest to x, without it the
// start of the character that x falls in. Either way it ends up within the line's text.
std::uint64_t KaCodeEditor::columnAtX_(int line, long long x, bool nearest) {
    const KaString text = documentLineText_(line);
    std::uint64_t index = 0;
    if (const std::vector<std::int32_t>* xs = measuredColumns_(line)) {
        // Bytes inside a character share its start's x: the lowest index of an x is a boundary.
        const auto begin = xs->begin();
        // The binary search relies on the x values never decreasing along the line.
        const auto boundaryAt = [&](long long at) {
            return static_cast<std::uint64_t>(std::lower_bound(begin, xs->end(), at) - begin);
        };
        const std::uint64_t after = boundaryAt(x);
        if (after >= xs->size()) {
            index = text.size();
        } else if (after == 0 || (*xs)[after] == x) {
            index = after;
        } else {
            // For the table 0, 8, 8, 16 the second character takes two bytes. At x = 13, after is
            // 3 and the entry before it is a continuation byte at 8, so the second search steps
            // back to index 1. The distances are 3 and 5, so nearest picks 3 and otherwise the
            // result is 1. A tie goes to the later boundary.
            const std::uint64_t before = boundaryAt((*xs)[after - 1]);
            index = nearest && (*xs)[after] - x <= x - (*xs)[before] ? after : before;
        }
    } else {
        const long long cw = std::max(1, charWidth_);
        // At width 8 and x = 13, nearest gives (13 + 4) / 8 = 2 and the plain division gives 1. A
        // negative x ends at 0.
        index = static_cast<std::uint64_t>(std::max(0LL, nearest ? (x + cw / 2) / cw : x / cw));
    }
    // The grid counts bytes without looking at the text, so its index may lie past the end or
    // inside a multi-byte character.
    return clampUtf8BoundaryInText_(text, std::min<std::uint64_t>(index, text.size()));
}

// Two caches are renewed in turn: the line lengths first, then the pixel width built from them.
// Before the character width is known the result is 0, and it stays cached until
// refreshCharWidthCache_ marks it dirty, so that call has to come first.
int KaCodeEditor::longestLineWidth_() {
    if (!lineLengthsValid_)
        rebuildLineLengths_();
    if (maxLineWidthDirty_) {
        // No byte of most text is wider than the widest ASCII character: with a measured
        // font this bounds the widest line without measuring every line.
        const int unit = charWidth_ > 0 ? lineGeometry_.widestAdvance() : 0;
        const long long width = static_cast<long long>(std::min<std::int64_t>(lineLengths_.longest(), INT_MAX)) * unit;
        maxLineWidth_ = static_cast<std::int32_t>(std::min<long long>(width, INT_MAX));
        maxLineWidthDirty_ = false;
    }
    return maxLineWidth_;
}

// With 1000 lines and a width of 8 the digits take 32 pixels, making 50 in total, or 68 when
// folding is on without word wrap. The gutter widens as the line count gains a digit, which moves
// the text area too.
int KaCodeEditor::gutterWidth_() {
    if (!lineNumbersVisible_)
        return 0;
    const int unit = charWidth_ > 0 ? charWidth_ : 8;
    const long long digitsWidth = static_cast<long long>(digits(lineCount_())) * unit;
    return kaSaturateToInt(digitsWidth + (foldingEnabled_ && !wordWrap() ? 36 : 18));
}

// Keeps border and padding fixed for the length of one operation, so the style is resolved once.
// Only the outermost scope fills the cache; nested scopes find it set and do nothing.
KaCodeEditor::MetricsScope_::MetricsScope_(KaCodeEditor& editor) : editor_(editor), owner_(!editor.metricsCached_) {
    if (!owner_)
        return;
    // The flag is still false here, so frameMetrics_ resolves fresh values instead of returning
    // the old cache.
    editor_.metricsCache_ = editor_.frameMetrics_();
    editor_.metricsCached_ = true;
}

// A nested scope must leave the flag alone, or the outer one would lose its cache halfway through.
KaCodeEditor::MetricsScope_::~MetricsScope_() {
    if (owner_)
        editor_.metricsCached_ = false;
}

KaCodeEditor::FrameMetrics_ KaCodeEditor::frameMetrics_() {
    if (metricsCached_)
        return metricsCache_;
    FrameMetrics_ metrics;
    metrics.border = borderWidth_();
    metrics.padding = resolvePadding(getToolSheet());
    return metrics;
}

// Without a style sheet the border is 1 pixel. With one, 1 is the starting value handed to
// resolveBorder, and a negative result counts as 0. Colour and radius are needed only for the
// call.
int KaCodeEditor::resolvedBorderWidth_() {
    StyleSheet* sheet = getToolSheet();
    if (sheet == nullptr)
        return 1;
    KaColor colour;
    int border = 1;
    int radius = 0;
    resolveBorder(sheet, colour, border, radius);
    return std::max(0, border);
}

KaRect KaCodeEditor::gutterRect_() {
    const FrameMetrics_ m = frameMetrics_();
    // Computed in 64 bits so large paddings cannot overflow; a widget smaller than its frame gives
    // a height of 0 below.
    const long long h = static_cast<long long>(height) - 2LL * m.border - m.padding.top - m.padding.bottom;
    return {kaSaturateToInt(static_cast<long long>(m.border) + m.padding.left),
            kaSaturateToInt(static_cast<long long>(m.border) + m.padding.top), std::max(0, gutterWidth_()),
            kaSaturateToInt(std::max(0LL, h))};
}

// Finds the text area and which scroll bars are needed. The sizes w0 and h0 are the space before
// any bar is taken off, and the viewport sizes are what remains afterwards.
KaCodeEditor::ScrollLayout KaCodeEditor::computeScrollLayout_() {
    const FrameMetrics_ m = frameMetrics_();
    // Must precede gutterWidth_ and longestLineWidth_, which both depend on charWidth_.
    refreshCharWidthCache_();
    const int g = gutterWidth_();
    const int s = std::max(0, theme_.scrollBarWidth);
    const int rows = visibleLineCount_();
    const int lineHeight = std::max(1, lineHeightPx());
    ScrollLayout layout;
    layout.textX = kaSaturateToInt(static_cast<long long>(m.border) + m.padding.left + g);
    layout.textY = kaSaturateToInt(static_cast<long long>(m.border) + m.padding.top);
    const int w0 = kaSaturateToInt(
        std::max(0LL, static_cast<long long>(width) - 2LL * m.border - m.padding.left - m.padding.right - g));
    const int h0 = kaSaturateToInt(
        std::max(0LL, static_cast<long long>(height) - 2LL * m.border - m.padding.top - m.padding.bottom));
    // Wrapped text never scrolls sideways, so its content width counts as 0.
    const long long content = wordWrap() ? 0 : longestLineWidth_();
    bool vertical = false;
    bool horizontal = false;
    // Each bar takes room that may make the other necessary. With 5 rows of 20 pixels, h0 = 100,
    // w0 = 200, content 300 and bars of 10, pass one asks only for the horizontal bar. That leaves
    // 90 pixels, or 4 rows, so pass two adds the vertical one and pass three confirms both.
    // Starting without bars, a need once found stays, so three passes are enough.
    for (int pass = 0; pass < 3; ++pass) {
        const int usableHeight = horizontal ? std::max(0, h0 - s) : h0;
        const int perPage = std::max(1, usableHeight / lineHeight);
        const bool needVertical = rows > perPage;
        const int usableWidth = vertical ? std::max(0, w0 - s) : w0;
        const bool needHorizontal = !wordWrap() && content > usableWidth;
        if (needVertical == vertical && needHorizontal == horizontal)
            break;
        vertical = needVertical;
        horizontal = needHorizontal;
    }
    layout.verticalScrollBarNeeded = vertical;
    layout.horizontalScrollBarNeeded = horizontal;
    layout.viewportWidth = vertical ? std::max(0, w0 - s) : w0;
    layout.viewportHeight = horizontal ? std::max(0, h0 - s) : h0;
    return layout;
}

// Counts whole rows only: 95 pixels at 20 per row give 4. The minimum of 1 keeps paging and
// scrolling moving in a tiny viewport.
int KaCodeEditor::rowsPerPage_(const ScrollLayout& layout) const {
    return std::max(1, layout.viewportHeight / std::max(1, lineHeightPx()));
}

// The first row at which the last page is full: 100 rows at 4 per page give 96. If everything fits
// it is 0, so lastRowInView is then true without scrolling.
int KaCodeEditor::largestFirstRow_(const ScrollLayout& layout) const {
    return std::max(0, visibleLineCount_() - rowsPerPage_(layout));
}

bool KaCodeEditor::lastRowInView() {
    const MetricsScope_ scope(*this);
    return firstVisibleRow() >= largestFirstRow_(computeScrollLayout_());
}

// ---- Scroll bars ----

void KaCodeEditor::layoutScrollBar_() {
    KaScrollBar* vertical = verticalScrollBar_.data();
    KaScrollBar* horizontal = horizontalScrollBar_.data();
    if (vertical == nullptr && horizontal == nullptr)
        return;
    const ScrollLayout layout = computeScrollLayout_();
    const FrameMetrics_ m = frameMetrics_();
    const int s = std::max(0, theme_.scrollBarWidth);
    // Recomputed without the clamp to zero, since the placement below handles negative sizes
    // itself.
    const long long w0 =
        static_cast<long long>(width) - 2LL * m.border - m.padding.left - m.padding.right - gutterWidth_();
    const long long h0 = static_cast<long long>(height) - 2LL * m.border - m.padding.top - m.padding.bottom;
    // The bar sits at the right edge of the whole text area, outside the reduced viewport. Its
    // height is the viewport's, so the corner stays free when both bars show.
    if (vertical != nullptr)
        vertical->setGeometry(kaSaturateToInt(layout.textX + std::max(0LL, w0) - s), layout.textY, s,
                              std::max(0, layout.viewportHeight));
    if (horizontal != nullptr)
        horizontal->setGeometry(layout.textX, kaSaturateToInt(h0 < 0 ? layout.textY - s : layout.textY + h0 - s),
                                std::max(0, layout.viewportWidth), s);
}

// Brings the scroll position back into range, pushes it to the bars, then refreshes what depends
// on their visibility. The flag makes a nested call, such as one triggered by a bar's setter,
// return at once instead of working on half-updated bars.
void KaCodeEditor::syncScrollBar_() {
    const MetricsScope_ scope(*this);
    KaScrollBar* vertical = verticalScrollBar_.data();
    KaScrollBar* horizontal = horizontalScrollBar_.data();
    if ((vertical == nullptr && horizontal == nullptr) || syncingScrollBars_)
        return;
    const ScrollLayout layout = computeScrollLayout_();
    const int perPage = rowsPerPage_(layout);
    const int largestRow = largestFirstRow_(layout);
    const int largestOffset = std::max(0, longestLineWidth_() - layout.viewportWidth);
    // Clamping comes before the bars are updated, so the values they get lie within the ranges
    // they get. It also pulls the view back after lines were removed or folded.
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, largestRow));
    horizontalOffset_ = std::clamp(horizontalOffset_, 0, largestOffset);
    // Must be compared before the setVisible calls below, after which the difference would be
    // gone.
    const bool visibilityChanged =
        (vertical != nullptr && vertical->getVisible() != layout.verticalScrollBarNeeded) ||
        (horizontal != nullptr && horizontal->getVisible() != layout.horizontalScrollBarNeeded);
    syncingScrollBars_ = true;
    if (vertical != nullptr) {
        vertical->setVisible(layout.verticalScrollBarNeeded);
        vertical->setRange(0, largestRow);
        vertical->setPageStep(perPage);
        vertical->update();
        vertical->setSingleStep(1);
        vertical->setValue(firstVisibleRow());
    }
    if (horizontal != nullptr) {
        horizontal->setVisible(layout.horizontalScrollBarNeeded);
        horizontal->setRange(0, largestOffset);
        horizontal->setPageStep(std::max(1, layout.viewportWidth));
        horizontal->update();
        horizontal->setSingleStep(std::max(8, charWidth_));
        horizontal->setValue(horizontalOffset_);
    }
    syncingScrollBars_ = false;
    // A bar that appears or disappears changes the text area, so the whole widget is repainted;
    // otherwise only geometry and highlighting are brought up to date.
    if (visibilityChanged) {
        layoutScrollBar_();
        ensureVisibleDeferredHighlight_();
        update();
    } else {
        if (layout.verticalScrollBarNeeded || layout.horizontalScrollBarNeeded)
            layoutScrollBar_();
        ensureVisibleDeferredHighlight_();
    }
}

// ---- Cursor ----

int KaCodeEditor::outermostCollapsedRegionHiding_(int line) const {
    // Stays -1 when no collapsed region hides the line.
    int best = -1;
    for (std::size_t i = 0; i < foldRegions_.size(); ++i) {
        const FoldRegion& region = foldRegions_[i];
        // The start line of a collapsed region remains shown while its end line is hidden: a
        // region from 10 to 20 hides 11 to 20.
        if (!region.collapsed || region.startLine >= line || line > region.endLine)
            continue;
        if (best < 0 || region.startLine < foldRegions_[static_cast<std::size_t>(best)].startLine)
            best = static_cast<int>(i);
    }
    return best;
}

// Gives the line the cursor is drawn on: its own, or the start line of the outermost collapsed
// region hiding it.
int KaCodeEditor::cursorDisplayLine_() const {
    const int line = cursorInfo().line;
    if (foldingEnabled_ && !wordWrap()) {
        const int region = outermostCollapsedRegionHiding_(line);
        if (region >= 0)
            return foldRegions_[static_cast<std::size_t>(region)].startLine;
    }
    return std::clamp(line, 0, lineCount_() - 1);
}

// Scrolls vertically, then horizontally, by no more than is needed to show the cursor, and lets
// syncScrollBar_ carry the result to the bars. The document cursor itself does not move, even
// inside a collapsed region.
void KaCodeEditor::ensureCursorVisibleForCode_() {
    const MetricsScope_ scope(*this);
    ScrollLayout layout = computeScrollLayout_();
    const int perPage = rowsPerPage_(layout);
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, largestFirstRow_(layout)));
    const CursorInfo info = cursorInfo();
    int row = visibleRowForDocumentLine_(info.line);
    // A negative row means the line is not shown, so the region's start line stands in for it.
    if (row < 0) {
        const int region = outermostCollapsedRegionHiding_(info.line);
        if (region >= 0)
            row = visibleRowForDocumentLine_(foldRegions_[static_cast<std::size_t>(region)].startLine);
        else
            row = std::clamp(info.line, 0, visibleLineCount_() - 1);
    }
    // Scrolling up puts the row at the top, scrolling down puts it at the bottom: row 30 with 10
    // per page makes row 21 the first.
    if (row >= 0 && row < firstVisibleRow())
        setFirstVisibleRow(row);
    else if (static_cast<long long>(row) >= static_cast<long long>(firstVisibleRow()) + perPage)
        setFirstVisibleRow(row - perPage + 1);
    layout = computeScrollLayout_();
    const long long lineLength = std::max<std::int64_t>(0, pieceTable().lineLength(info.line));
    const long long x =
        columnX_(info.line, static_cast<std::uint64_t>(std::clamp<long long>(info.column, 0, lineLength)));
    if (x < horizontalOffset_) {
        horizontalOffset_ = kaSaturateToInt(x);
    } else {
        // Keeps the cursor clear of the right edge. With a width of 8 the margin is 16, so a 400
        // pixel viewport has 384 usable, and x = 500 moves the offset from 0 to 116.
        const int margin = std::max(12, 2 * charWidth_);
        const int usable = std::max(1, layout.viewportWidth - margin);
        if (x >= static_cast<long long>(horizontalOffset_) + usable)
            horizontalOffset_ = kaSaturateToInt(std::max(0LL, x - usable));
    }
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, largestFirstRow_(layout)));
    horizontalOffset_ = std::clamp(horizontalOffset_, 0, std::max(0, longestLineWidth_() - layout.viewportWidth));
    syncScrollBar_();
    ensureVisibleDeferredHighlight_();
    startHighlightTimerIfIdle_();
}

KaRect KaCodeEditor::cursorRect() {
    const ScrollLayout layout = computeScrollLayout_();
    const int lineHeight = lineHeightPx();
    const CursorInfo info = cursorInfo();
    int displayLine = info.line;
    int row = info.line;
    if (foldingEnabled_ && !wordWrap()) {
        displayLine = cursorDisplayLine_();
        row = visibleRowForDocumentLine_(displayLine);
    }
    const int f = std::max(0, firstVisibleRow());
    // Covers a row scrolled off the top as well as the negative row of a line that is not shown;
    // the rectangle then rests at the text origin.
    if (row < f)
        return {layout.textX, layout.textY, 1, lineHeight};
    const long long length = std::max<std::int64_t>(0, pieceTable().lineLength(displayLine));
    // A cursor hidden in a collapsed region is drawn at the end of the region's start line,
    // because its own column belongs to another line.
    long long column = length;
    if (displayLine == info.line && info.column >= 0 && info.column <= length)
        column = info.column;
    const long long x = layout.textX + columnX_(displayLine, static_cast<std::uint64_t>(column)) - horizontalOffset_;
    const long long y = layout.textY + static_cast<long long>(lineHeight) * (row - f);
    return {kaSaturateToInt(x), kaSaturateToInt(y), 1, lineHeight};
}

// Points outside the viewport are pulled to its edge, so the result is a valid position. With
// textY 10, a viewport of 95 and rows of 20, y = 300 becomes 104, and (104 - 10) / 20 = 4 rows
// below the first visible one, which is the partly shown row.
std::uint64_t KaCodeEditor::positionAtPoint_(int x, int y, bool nearest) {
    const ScrollLayout layout = computeScrollLayout_();
    const int lineHeight = std::max(1, lineHeightPx());
    long long py = std::max<long long>(y, layout.textY);
    if (layout.viewportHeight > 0)
        py = std::min<long long>(py, static_cast<long long>(layout.textY) + layout.viewportHeight - 1);
    const long long row = std::max(0LL, (py - layout.textY) / lineHeight) + firstVisibleRow();
    const int line =
        documentLineForVisibleRow_(kaSaturateToInt(std::clamp<long long>(row, 0, visibleLineCount_() - 1)));
    const long long inText =
        std::max(0LL, static_cast<long long>(horizontalOffset_) + std::max<long long>(x, layout.textX) - layout.textX);
    const std::uint64_t index = columnAtX_(line, inText, nearest);
    return std::min(pieceTable().lineStart(line) + index, pieceTable().length());
}

void KaCodeEditor::updateCursorFromPosition(int x, int y) {
    // The caret goes to the boundary nearest to the click, where the text is painted.
    setEditPositions_(positionAtPoint_(x, y, true), selectionAnchor(), selectionEnd());
}

void KaCodeEditor::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    // Line breaks depend on the new width, so the visual lines are rebuilt before the cursor and
    // the scroll bars are worked out from them.
    if (wordWrap()) {
        rebuildVisualLines_();
        ensureCursorVisible();
        update();
    }
    updateChangePassLimit_();
    layoutScrollBar_();
    syncScrollBar_();
    updateRequest({0, 0, width, height}, 0);
}

// ---- Deferred highlighting ----

void KaCodeEditor::updateChangePassLimit_() {
    KaSyntaxHighlighter* highlighter = syntaxHighlighter_.data();
    if (highlighter == nullptr)
        return;
    const int lineHeight = std::max(1, lineHeightPx());
    // Uses the full widget height, so the estimate is not below the real page. A page of 50 rows
    // leaves the limit at 256, while 300 rows raise it to 316.
    const int perPage = std::max(1, std::max(0, height) / lineHeight);
    highlighter->setChangePassBlockLimit(std::max(kSliceBlocks, perPage + 16));
}

// Highlights stale lines in view at once, ahead of the timer's slices, and leaves the rest to the
// timer. The guard pointer shows afterwards whether the highlighter survived the pass.
void KaCodeEditor::ensureVisibleDeferredHighlight_() {
    KaPointer<KaSyntaxHighlighter> guard = syntaxHighlighter_;
    KaSyntaxHighlighter* highlighter = guard.data();
    if (highlighter == nullptr)
        return;
    const int rows = visibleLineCount_();
    if (rows <= 0)
        return;
    const ScrollLayout layout = computeScrollLayout_();
    const int firstRow = std::clamp(firstVisibleRow(), 0, rows - 1);
    const int lastRow = kaSaturateToInt(
        std::min<long long>(static_cast<long long>(firstRow) + rowsPerPage_(layout) + kVisibleMargin, rows - 1));
    int firstLine = documentLineForVisibleRow_(firstRow);
    int lastLine = documentLineForVisibleRow_(lastRow);
    KaTextDocument* document = textDocument_.data();
    KaTextDocument* target = highlighter->document();
    // The block numbers are only meaningful if the highlighter works on the editor's own document,
    // and a pass already running must not be entered again.
    if (document != nullptr && target == document && target->blockCount() > 0 && !highlighter->isInRehighlight()) {
        const int blocks = document->blockCount();
        firstLine = std::clamp(firstLine, 0, blocks - 1);
        lastLine = std::clamp(lastLine, 0, blocks - 1);
        int found = -1;
        for (int line = firstLine; line <= lastLine; ++line) {
            if (!document->block(line).isHighlightedSinceChange()) {
                found = line;
                break;
            }
        }
        if (found >= 0) {
            const int n = target->blockCount();
            const int end = std::min({lastLine + kVisibleMargin, n - 1, lineCount_() - 1});
            int start = std::clamp(found - kVisibleMargin, 0, n - 1);
            for (int steps = 0;
                 steps < kBackWalkLimit && start > 0 && !target->block(start - 1).isHighlightedSinceChange(); ++steps)
                --start;
            highlighter->rehighlightRangeInternal_(start, end, false);
        }
    }
    // Highlighting may have destroyed the highlighter or the editor, so both are checked before
    // any member is used again.
    if (guard.data() != nullptr && isLive(this, serial()))
        startHighlightTimerIfIdle_();
}

void KaCodeEditor::scheduleDeferredHighlightWork_() {
    startHighlightTimerIfIdle_();
}

// Highlights one slice from the deferred start and arms the timer for the next, so the event loop
// can run in between. The last slice clears the deferred state.
void KaCodeEditor::runHighlightSlice_() {
    KaPointer<KaSyntaxHighlighter> guard = syntaxHighlighter_;
    KaSyntaxHighlighter* highlighter = guard.data();
    if (highlighter == nullptr || !highlighter->hasDeferredStart()) {
        if (highlightTimer_->isActive())
            highlightTimer_->stop();
        return;
    }
    KaTextDocument* document = highlighter->document();
    if (document == nullptr)
        return;
    const int n = document->blockCount();
    const int s = std::max(0, highlighter->deferredStartBlock());
    // With 1000 blocks, slices start at 0, 256 and 512. From 768 fewer than 256 remain, so the
    // final branch below does 768 to 999.
    if (n > 0 && static_cast<long long>(s) + kSliceBlocks < n) {
        highlighter->rehighlightRangeInternal_(s, s + kSliceBlocks - 1, false);
        if (guard.data() == nullptr)
            return;
        // Work recorded below this slice meanwhile keeps the lower start.
        if (!(highlighter->hasDeferredStart() && highlighter->deferredStartBlock() < s))
            highlighter->setDeferredStartBlock(s + kSliceBlocks);
        // While the editor is hidden the timer is not restarted here, but the deferred start is
        // kept, so the work can resume from it.
        if (isVisibleInHierarchy())
            highlightTimer_->start(15);
        return;
    }
    if (n > 0)
        highlighter->rehighlightRangeInternal_(s, n - 1, false);
    if (guard.data() == nullptr)
        return;
    // Cleared only once the final range is done, as the deferred start is the record of the work
    // left.
    highlighter->clearPendingStart();
    highlighter->clearDeferredStart();
}
