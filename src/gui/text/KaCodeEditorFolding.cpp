// Brace folding of the code editor: the scanner, the regions kept collapsed across
// refreshes, the row maps, cursor coercion, previews and the gutter markers.
#include "gui/text/KaCodeEditor.h"

#include <algorithm>
#include <climits>
#include <set>

namespace {

constexpr int kPreviewLineLimit = 50;

// Walks text byte by byte skipping comments, strings and character literals, and
// reports each brace outside them with its line.
template <typename OnOpen, typename OnClose>
void scanBraces(const KaString& text, OnOpen onOpen, OnClose onClose) {
    // A single state at a time keeps a quote inside a comment, or a comment opener inside a
    // string, from having any effect. Newlines are counted in all of these states, so the line
    // passed to the callbacks stays right after a comment that spans several lines.
    enum State { Normal, LineComment, BlockComment, DoubleQuoted, SingleQuoted };
    State state = Normal;
    bool escape = false;
    int line = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        // The zero byte stands in past the end, so a slash as the last byte cannot open a comment.
        const char next = i + 1 < size ? text[i + 1] : '\0';
        switch (state) {
        case Normal:
            if (c == '/' && next == '/') {
                state = LineComment;
                ++i;
            } else if (c == '/' && next == '*') {
                state = BlockComment;
                ++i;
            } else if (c == '"') {
                if (i + 1 == size)
                    return;
                state = DoubleQuoted;
                escape = false;
            } else if (c == '\'') {
                state = SingleQuoted;
                escape = false;
            } else if (c == '{') {
                onOpen(line, i);
            } else if (c == '}') {
                onClose(line);
            } else if (c == '\n') {
                // The count stops at INT_MAX, because overflowing a signed int is undefined.
                line = line < INT_MAX ? line + 1 : line;
            }
            break;
        case LineComment:
            if (c == '\n') {
                state = Normal;
                line = line < INT_MAX ? line + 1 : line;
            }
            break;
        case BlockComment:
            if (c == '*' && next == '/') {
                state = Normal;
                ++i;
            } else if (c == '\n') {
                line = line < INT_MAX ? line + 1 : line;
            }
            break;
        case DoubleQuoted:
        case SingleQuoted: {
            const char quote = state == DoubleQuoted ? '"' : '\'';
            if (c == quote && !escape) {
                state = Normal;
                escape = false;
            } else {
                // The flag is up only after a backslash that is not itself escaped. In "a\\" the
                // first backslash raises it and the second clears it, so the quote that follows
                // closes the string.
                escape = c == '\\' && !escape;
                if (c == '\n')
                    line = line < INT_MAX ? line + 1 : line;
            }
            break;
        }
        }
    }
}

} // namespace

KaList<KaCodeEditor::FoldRegion> KaCodeEditor::parseFoldRegions_() const {
    KaList<FoldRegion> regions;
    if (!foldingEnabled_ || wordWrap())
        return regions;
    const KaString text = pieceTable().toPlainText();
    if (text.empty())
        return regions;
    std::vector<int> open;
    scanBraces(
        text, [&](int line, std::size_t) { open.push_back(line); },
        [&](int line) {
            if (open.empty())
                return;
            const int start = open.back();
            open.pop_back();
            // A pair that opens and closes on one line has nothing to hide and gets no region.
            if (start < line)
                regions.push_back({start, line, false});
        });
    // foldRegionIndexForStartLine_ runs a binary search on this order. Where two regions share a
    // first line the longer one goes first, so {3,20} precedes {3,8} and the lookup finds the
    // outer one.
    std::stable_sort(regions.begin(), regions.end(), [](const FoldRegion& a, const FoldRegion& b) {
        return a.startLine != b.startLine ? a.startLine < b.startLine : a.endLine > b.endLine;
    });
    return regions;
}

// Parsing yields fresh regions that are all expanded, so the collapsed ones are remembered by
// their first line and marked again afterwards.
void KaCodeEditor::refreshFolding_() {
    std::set<int> collapsedStarts;
    for (const FoldRegion& region : foldRegions_)
        if (region.collapsed)
            collapsedStarts.insert(region.startLine);
    // These copies must be taken before the reparse, since the steps below overwrite the originals
    // they are compared with.
    const bool allShownBefore = allLinesVisible_;
    const KaList<std::int32_t> rowsBefore = visibleLines_;
    const std::uint64_t caretBefore = cursorPosition();
    foldRegions_ = parseFoldRegions_();
    for (FoldRegion& region : foldRegions_)
        region.collapsed = collapsedStarts.count(region.startLine) > 0;
    // The rows are rebuilt first, then the caret leaves any line that is now hidden, and only then
    // is the first row clamped to the new layout.
    rebuildVisibleLineCache_();
    coerceCursorIntoVisibleContent_(Up, false);
    const ScrollLayout layout = computeScrollLayout_();
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, largestFirstRow_(layout)));
    // The refresh runs 250 ms after a change; a reader may have scrolled meanwhile (a line
    // arriving in a log, then a wheel tilt). Only a refresh that changed the rows or moved
    // the caret has a caret to show; otherwise the view stays where the reader put it.
    if (allLinesVisible_ != allShownBefore || visibleLines_ != rowsBefore || cursorPosition() != caretBefore) {
        ensureCursorVisibleForCode_();
    } else {
        syncScrollBar_();
        startHighlightTimerIfIdle_();
    }
    // The hover mark survives only while some region still starts on its line.
    if (foldRegions_.empty() || hoveredFoldLine_ < 0 || foldRegionIndexForStartLine_(hoveredFoldLine_) < 0)
        hoveredFoldLine_ = -1;
}

// Fills two opposite maps: visibleLines_ from row to line, and visibleRowOfLine_ from line to row,
// with -1 for a hidden line. With six lines and {1,3} collapsed they hold 0,1,4,5 and
// 0,1,-1,-1,2,3. With nothing collapsed both stay empty and a row equals its line.
void KaCodeEditor::rebuildVisibleLineCache_() {
    visibleLines_.clear();
    visibleRowOfLine_.clear();
    const bool anyCollapsed =
        std::any_of(foldRegions_.begin(), foldRegions_.end(), [](const FoldRegion& r) { return r.collapsed; });
    if (!anyCollapsed) {
        allLinesVisible_ = true;
        return;
    }
    allLinesVisible_ = false;
    const int n = lineCount_();
    std::vector<std::uint8_t> hidden(static_cast<std::size_t>(n), 0);
    for (const FoldRegion& region : foldRegions_) {
        if (!region.collapsed)
            continue;
        // The opening line stays on screen and the closing line is hidden with the body. Both ends
        // are cut to the current line count, which keeps the index below inside the array.
        const int from = std::max(0, region.startLine + 1);
        const int to = std::min(region.endLine, n - 1);
        for (int line = from; line <= to; ++line)
            hidden[static_cast<std::size_t>(line)] = 1;
    }
    visibleRowOfLine_.reserve(static_cast<std::size_t>(n));
    int row = 0;
    for (int line = 0; line < n; ++line) {
        if (hidden[static_cast<std::size_t>(line)]) {
            visibleRowOfLine_.push_back(-1);
        } else {
            visibleRowOfLine_.push_back(row++);
            visibleLines_.push_back(line);
        }
    }
}

// Gives -1 for a line that is hidden or outside the document. The map is used only while its size
// matches the line count; otherwise the line counts as its own row.
int KaCodeEditor::visibleRowForDocumentLine_(int line) const {
    const int n = lineCount_();
    if (line < 0 || line >= n)
        return -1;
    if (!allLinesVisible_ && visibleRowOfLine_.size() == static_cast<std::size_t>(n))
        return visibleRowOfLine_[static_cast<std::size_t>(line)];
    return line;
}

int KaCodeEditor::anchorVisibleRowForDocumentLine_(int line) const {
    const int n = lineCount_();
    const bool mapsInUse = !allLinesVisible_ && visibleRowOfLine_.size() == static_cast<std::size_t>(n);
    if (line >= 0 && line < n) {
        if (!mapsInUse)
            return line;
        const int row = visibleRowOfLine_[static_cast<std::size_t>(line)];
        if (row >= 0)
            return row;
    }
    const int region = outermostCollapsedRegionHiding_(line);
    if (region >= 0) {
        const int start = foldRegions_[static_cast<std::size_t>(region)].startLine;
        if (start < 0 || start >= n)
            return -1;
        return mapsInUse ? visibleRowOfLine_[static_cast<std::size_t>(start)] : start;
    }
    return std::clamp(line, 0, visibleLineCount_() - 1);
}

// Depends on the regions being sorted by first line; -1 means that no region starts on this line.
int KaCodeEditor::foldRegionIndexForStartLine_(int line) const {
    if (line < 0 || foldRegions_.empty())
        return -1;
    const auto it = std::lower_bound(foldRegions_.begin(), foldRegions_.end(), line,
                                     [](const FoldRegion& r, int value) { return r.startLine < value; });
    if (it == foldRegions_.end() || it->startLine != line)
        return -1;
    return static_cast<int>(it - foldRegions_.begin());
}

// Moves the caret only if a collapsed region hides its line. Down goes to the line after the
// region, and the other biases go to its first line. With keepAnchor the selection stretches to
// the new place; without it the selection is dropped.
void KaCodeEditor::coerceCursorIntoVisibleContent_(FoldMoveBias bias, bool keepAnchor) {
    if (!foldingEnabled_ || wordWrap())
        return;
    const std::uint64_t cursor = std::min(cursorPosition(), pieceTable().length());
    const int line = pieceTable().lineForOffset(cursor);
    const int index = outermostCollapsedRegionHiding_(line);
    if (index < 0)
        return;
    const FoldRegion& region = foldRegions_[static_cast<std::size_t>(index)];
    int target = region.startLine;
    if (bias == Down && static_cast<long long>(region.endLine) + 1 < lineCount_())
        target = region.endLine + 1;
    const std::uint64_t lineStart = pieceTable().lineStart(line);
    const std::uint64_t column = cursor > lineStart ? cursor - lineStart : 0;
    const std::uint64_t targetLength =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, pieceTable().lineLength(target)));
    // The byte column is kept as far as the target line reaches: column 12 on a line of 5 bytes
    // becomes 5.
    std::uint64_t position = pieceTable().lineStart(target) + std::min(column, targetLength);
    position = characterStart_(std::min(position, pieceTable().length()));
    if (keepAnchor)
        setEditPositions_(position, selectionAnchor(), position);
    else
        setEditPositions_(position, position, position);
}

KaString KaCodeEditor::foldRegionPreviewText_(const FoldRegion& region) const {
    KaString header = region.collapsed ? "Click to expand lines " : "Click to collapse lines ";
    // Lines are stored from zero and shown from one, so {4,9} reads "5-10".
    header += std::to_string(static_cast<long long>(region.startLine) + 1);
    header += "-";
    header += std::to_string(static_cast<long long>(region.endLine) + 1);
    // A region that does not fit the current text gets the header alone, so no line outside the
    // document is read.
    if (region.startLine < 0 || region.endLine >= lineCount_() || region.endLine < region.startLine)
        return header;
    KaString lines;
    const long long count = static_cast<long long>(region.endLine) - region.startLine + 1;
    const long long shown = std::min<long long>(count, kPreviewLineLimit);
    for (long long i = 0; i < shown; ++i) {
        KaString text = documentLineText_(static_cast<int>(region.startLine + i));
        text.replace("\t", "    ");
        if (i > 0)
            lines += "\n";
        lines += text;
    }
    // Long regions are cut so the tip stays a readable size.
    if (count > shown)
        lines += "\n...";
    if (lines.empty())
        return header;
    return header + "\n\n" + lines;
}

// Turns the point into a row, the row into a document line, and then tests the small box drawn for
// that line. The out parameter may be null and is written only on a hit.
bool KaCodeEditor::isPointInFoldMarker_(int x, int y, int* line) const {
    auto* self = const_cast<KaCodeEditor*>(this);
    if (!foldingEnabled_ || wordWrap() || !lineNumbersVisible_)
        return false;
    const KaRect gutter = self->gutterRect_();
    if (x < gutter.x || x > gutter.x + gutter.width || y < gutter.y || y > gutter.y + gutter.height)
        return false;
    const int h = std::max(1, lineHeightPx());
    // A point below the last row is tested against the last row, whose box it then misses.
    const long long row =
        std::clamp<long long>(static_cast<long long>(y - gutter.y) / h + firstVisibleRow(), 0, visibleLineCount_() - 1);
    const int docLine = documentLineForVisibleRow_(static_cast<int>(row));
    if (foldRegionIndexForStartLine_(docLine) < 0)
        return false;
    // With rows 20 high, k is 10, and the box starts 18 left of the gutter's right edge and 5
    // below the top of the row. Under a height of 10, k is negative and no point can hit.
    const int k = std::min(12, h - 10);
    const long long bx = static_cast<long long>(gutter.x) + gutter.width + (18 - k) / 2 - 22;
    const long long by =
        static_cast<long long>(gutter.y) + static_cast<long long>(h) * (row - firstVisibleRow()) + (h - k) / 2;
    if (x < bx || x > bx + k || y < by || y > by + k)
        return false;
    if (line != nullptr)
        *line = docLine;
    return true;
}

// Returns false when no region starts here, which lets mousePressEvent go on with an ordinary
// click.
bool KaCodeEditor::toggleFoldAtLine(int line) {
    const int index = foldRegionIndexForStartLine_(line);
    if (index < 0)
        return false;
    const int remembered = documentLineForVisibleRow_(firstVisibleRow());
    FoldRegion& region = foldRegions_[static_cast<std::size_t>(index)];
    region.collapsed = !region.collapsed;
    rebuildVisibleLineCache_();
    coerceCursorIntoVisibleContent_(Up, false);
    const ScrollLayout layout = computeScrollLayout_();
    setFirstVisibleRow(std::clamp(anchorVisibleRowForDocumentLine_(remembered), 0, largestFirstRow_(layout)));
    syncScrollBar_();
    updateRequest({0, 0, width, height}, 0);
    update();
    return true;
}
