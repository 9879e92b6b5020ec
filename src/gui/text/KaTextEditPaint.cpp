// Layout, hit testing, scrolling and painting of the rich text editor. Geometry from
// parsed numbers is computed in 64 bits and clamped, so hostile markup cannot overflow
// a coordinate or make a line taller than 32767 pixels.
#include "core/types/KaSaturate.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaTextEdit.h"
#include "gui/text/KaUtf8Walk.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <climits>

namespace {

// Splits text lines into visual rows and uses those rows to measure, hit-test, scroll and paint.
// The rows are computed afresh from the content width on each use, and their heights come from one
// function, so clicks, wheel steps and painting agree on where a row lies. Byte ranges are mapped
// to formatted runs through an index of run starts that is rebuilt when stale. Painting and hit
// testing sync the runs with the text first, since run offsets must match the piece table. The
// scroll position counts rows, not pixels.
constexpr KaColor kText{24, 28, 36};
constexpr KaColor kDisabledText{150, 150, 150};
constexpr KaColor kSelection{219, 234, 254};
constexpr KaColor kPlaceholder{160, 160, 160};
constexpr KaColor kRule{180, 180, 180};
constexpr long long kMaxLineHeight = 32767;

KaFlagSet<DrawTextFormat> centredLine() {
    return KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{36}); // vertically centred, single line
}

// The level indexes the table unchecked, so callers must pass 1 to 6: level 1 gives 24 and level 6
// gives 8.
int headingSize(int level) {
    static constexpr int kSizes[] = {24, 18, 14, 12, 10, 8};
    return kSizes[level - 1];
}

} // namespace

// ---- Fonts and measuring ----

KaFont KaTextEdit::fontForFormat(const TextFormat& format) const {
    // Starts from the widget's font and only adds to it: a format without bold does not make a
    // bold widget font lighter.
    KaFont font = getFont();
    if (format.bold)
        font.weight = 700;
    if (format.italic)
        font.italic = true;
    if (format.underline)
        font.underline = true;
    if (format.pointSize > 0) {
        font.pointSize = KaRichTextParser::usablePointSize(format.pointSize);
        // Cleared so that a pixel size set on the widget's font does not compete with the format's
        // point size.
        font.pixelSize = 0;
    }
    // A family that could change which X fonts a pattern matches keeps the widget's.
    if (!format.fontFamily.empty() && KaRichTextParser::isUsableFontFamily(format.fontFamily.str())) {
        const KaString& family = format.fontFamily.str();
        font.family.assign(family.begin(), family.end());
    }
    return font;
}

int KaTextEdit::baseFontSize_() const {
    const int size = getFont().pointSize;
    return size < 1 ? 12 : size;
}

void KaTextEdit::indexRuns_() const {
    // The size test catches a list that grew or shrank, but a change that keeps the number of runs
    // is noticed only through the flag, so code that edits runs_ must set it.
    if (!runStartsStale_ && runStarts_.size() == runs_.size())
        return;
    runStarts_.resize(runs_.size());
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        runStarts_[i] = start;
        start += runs_[i].text.size();
    }
    runStartsStale_ = false;
}

std::vector<KaTextEdit::RunPart> KaTextEdit::partsIn_(std::uint64_t start, std::uint64_t length) const {
    std::vector<RunPart> parts;
    if (length == 0 || runs_.empty())
        return parts;
    indexRuns_();
    const std::uint64_t end = start + length;
    // Finds the first run starting after the range start, so the run before it is where the range
    // begins. Runs of 3 and 4 bytes start at 0 and 3; a range of 2 bytes at 3 steps back to run 1
    // and yields offset 0, length 2.
    auto it = std::upper_bound(runStarts_.begin(), runStarts_.end(), start);
    std::size_t i = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - runStarts_.begin() - 1));
    for (; i < runs_.size() && runStarts_[i] < end; ++i) {
        const std::uint64_t runStart = runStarts_[i];
        const std::uint64_t runEnd = runStart + runs_[i].text.size();
        const std::uint64_t from = std::max(start, runStart);
        const std::uint64_t to = std::min(end, runEnd);
        // Empty runs, and a range that starts beyond the last run, leave no overlap and add no
        // part.
        if (from < to)
            parts.push_back({i, from - runStart, to - from});
    }
    return parts;
}

// Measures each run part in its own font and adds up the widths, the same steps by which
// paintRuns_ advances, so carets and selections line up with the glyphs. The sum is kept in 64
// bits and saturated at the end.
int KaTextEdit::richTextWidth(std::uint64_t start, std::uint64_t length, int fallbackWidth) const {
    long long width = 0;
    for (const RunPart& part : partsIn_(start, length)) {
        const Run& run = runs_[part.run];
        const KaString text = run.text.substr(part.offsetInRun, part.length);
        width += KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, text, fontForFormat(run.format), text.size(),
                                                         fallbackWidth);
    }
    return kaSaturateToInt(width);
}

// Returns a byte offset relative to start: 0 at or left of the edge, the full length past the end.
// With parts 30 and 50 pixels wide and 4 bytes in the first, x 45 skips the first part, asks for
// pixel 15 in the second and adds 4 to the answer.
std::uint64_t KaTextEdit::richCharacterIndexAtPosition(std::uint64_t start, std::uint64_t length, int x,
                                                       int fallbackWidth) const {
    if (length == 0 || x <= 0)
        return 0;
    long long before = 0;
    std::uint64_t bytesBefore = 0;
    for (const RunPart& part : partsIn_(start, length)) {
        const Run& run = runs_[part.run];
        const KaString text = run.text.substr(part.offsetInRun, part.length);
        const KaFont font = fontForFormat(run.format);
        const int width = KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, text, font, text.size(), fallbackWidth);
        // Strictly greater, so an x exactly on the border between two parts belongs to the later
        // one.
        if (before + width > x) {
            const std::uint64_t index = KaWidgetPlatformAdapter::characterIndexAtPosition(
                nativeHandle, text, font, kaSaturateToInt(std::max<long long>(0, x - before)), fallbackWidth);
            return bytesBefore + std::min<std::uint64_t>(index, part.length);
        }
        before += width;
        bytesBefore += part.length;
    }
    return length;
}

// ---- Lines ----

int KaTextEdit::lineCount_() const {
    return static_cast<int>(std::min<std::int64_t>(pieceTable().lineCount(), INT_MAX));
}

KaTextEdit::LineFormat KaTextEdit::lineFormatOf_(int line) const {
    // The list can be shorter than the text, for example after setPlainText empties it; lines
    // beyond it get the default format.
    return line >= 0 && static_cast<std::size_t>(line) < lineFormats_.size()
               ? lineFormats_[static_cast<std::size_t>(line)]
               : LineFormat();
}

// Looks the line up in a sorted list of (line, table index) pairs. The returned pointer goes into
// tables_, so it must not be kept across a change of that list.
const KaTextEdit::EmbeddedTable* KaTextEdit::tableOnLine_(int line) const {
    if (tableLinesStale_) {
        tableLines_.clear();
        for (std::size_t i = 0; i < tables_.size(); ++i)
            tableLines_.push_back({tables_[i].line, i});
        std::stable_sort(tableLines_.begin(), tableLines_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        tableLinesStale_ = false;
    }
    const auto it = std::lower_bound(tableLines_.begin(), tableLines_.end(), line,
                                     [](const auto& entry, int value) { return entry.first < value; });
    return it != tableLines_.end() && it->first == line ? &tables_[it->second] : nullptr;
}

// A rule takes precedence over a table, and a table over text, the same order as in paintRow_. The
// result applies to each row of a wrapped line.
int KaTextEdit::lineHeightForLine(int line) const {
    const LineFormat format = lineFormatOf_(line);
    if (format.horizontalRule)
        return 12;
    if (const EmbeddedTable* table = tableOnLine_(line)) {
        const long long rows = static_cast<long long>(table->rows.size());
        const long long border = std::max(0, table->border);
        const long long padding = std::max(0, table->cellPadding);
        // Must use the same row formula as paintTable_, or the table would not fit its line. With
        // font size 12, padding 2, border 1 and 3 rows, this is 20 * 3 + 4 * 1 + 8 = 72. The 8
        // includes the 4 pixels paintTable_ leaves above the first row.
        const long long height =
            rows == 0 ? border + 8 : (baseFontSize_() + 2 * padding + 4) * rows + (rows + 1) * border + 8;
        return static_cast<int>(std::min(height, kMaxLineHeight));
    }
    long long size = 0;
    if (format.headingLevel >= 1 && format.headingLevel <= 6)
        size = headingSize(format.headingLevel);
    else if (format.headingLevel <= 0)
        size = baseFontSize_();
    else
        size = getFont().pointSize;
    const KaPieceTable& table = pieceTable();
    const std::uint64_t start = table.lineStart(line);
    const std::uint64_t length =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, line < 0 ? 0 : table.lineLength(line)));
    // The largest run anywhere on the line counts, so rows of one wrapped line share a height even
    // when the large text is on another row.
    for (const RunPart& part : partsIn_(start, length))
        size = std::max<long long>(size, KaRichTextParser::usablePointSize(runs_[part.run].format.pointSize));
    // Taller by as much as the display draws a line of that size taller (a user's larger fonts).
    KaFont largest = getFont();
    largest.pointSize = static_cast<int>(std::clamp<long long>(size, 1, kMaxLineHeight));
    largest.pixelSize = 0;
    const long long growth = textLineGrowth(*this, largest);
    // A size of 12 without growth gives 22, while a size of 6 would give 16 and is raised to 18.
    return static_cast<int>(std::clamp<long long>(size + 10 + growth, 18, kMaxLineHeight));
}

// ---- Rows ----

std::uint64_t KaTextEdit::rowEnd_(std::uint64_t start, std::uint64_t end, int width) const {
    // The width must be positive, since it is cast to unsigned for the limit below; wrapLine_
    // calls this only in that case.
    const KaPieceTable& table = pieceTable();
    const int fallback = std::max(1, width);
    // No row holds more bytes than this (a character takes at least a pixel and at most
    // four bytes): a long line costs each row its own length, not the rest of the line.
    const std::uint64_t limit =
        start + std::min<std::uint64_t>(end - start, static_cast<std::uint64_t>(width) * 4 + 64);
    // Words, each with the spaces after it, measured one by one while they fit.
    long long used = 0;
    // The end of the last word that fitted, with its spaces. At width 50, with words of 30 and a
    // space of 5, the first word brings used to 35 and the second to 65, so the row ends after the
    // first space.
    std::uint64_t fits = start;
    for (std::uint64_t at = start; at < end;) {
        std::uint64_t next = at;
        while (next < limit && table.charAt(next) != ' ')
            ++next;
        const std::uint64_t wordEnd = next;
        // The limit cut this word short, so its full width is unknown and it cannot be accepted as
        // fitting.
        if (wordEnd == limit && wordEnd < end && table.charAt(wordEnd) != ' ')
            break; // the word runs past anything a row can hold
        used += richTextWidth(at, wordEnd - at, fallback);
        if (used > width)
            break;
        // Runs to the end of the line rather than to the limit, so spaces stay with the word
        // before them instead of opening the next row. They may hang over the row's edge, as the
        // width is tested only after a word.
        while (next < end && table.charAt(next) == ' ')
            ++next;
        used += richTextWidth(wordEnd, next - wordEnd, fallback);
        fits = next;
        at = next;
    }
    if (fits > start)
        return fits;
    // A word wider than the row: the characters that fit, at least one.
    const auto byteAt = [&table](std::uint64_t at) { return table.charAt(at); };
    // Probed in doubling spans, so a row of few wide characters reads few bytes.
    std::uint64_t span = std::min<std::uint64_t>(limit - start, 16);
    // Goes on until the span is too wide or reaches the limit; stopping earlier would let the
    // span, not the width, decide where the row is cut. With 1000 bytes available it tries 16, 32,
    // 64 and so on.
    while (start + span < limit && richTextWidth(start, span, fallback) <= width)
        span = std::min<std::uint64_t>(limit - start, span * 2);
    const std::uint64_t index = richCharacterIndexAtPosition(start, span, width, fallback);
    const std::uint64_t cut = ka::text::characterStartAtOrBefore(byteAt, start + index, end);
    // Takes one whole character even if it is wider than the row. Without that a narrow width
    // would return start, and the loop in wrapLine_ would not advance.
    return cut > start ? cut : ka::text::nextCharacterStart(byteAt, start, end);
}

void KaTextEdit::wrapLine_(int line, int contentWidth, std::vector<Row_>& rows) const {
    const KaPieceTable& table = pieceTable();
    const std::uint64_t start = table.lineStart(line);
    const std::uint64_t length = static_cast<std::uint64_t>(std::max<std::int64_t>(0, table.lineLength(line)));
    const LineFormat format = lineFormatOf_(line);
    const long long indent = static_cast<long long>(std::max(0, format.indentLevel)) * kIndentStep;
    // The indentation narrows the row: a content width of 300 at indent level 2 leaves 300 - 48 =
    // 252.
    const int width = kaSaturateToInt(static_cast<long long>(contentWidth) - indent);
    // These lines stay in one piece, including those whose indentation leaves no room. An empty
    // line still gets a row, so that it has a height and can hold the caret.
    if (length == 0 || format.horizontalRule || tableOnLine_(line) != nullptr || width <= 0) {
        rows.push_back({line, start, length, true});
        return;
    }
    const std::uint64_t end = start + length;
    for (std::uint64_t at = start; at < end;) {
        const std::uint64_t next = rowEnd_(at, end, width);
        // Rows follow one another without gaps, each starting where the last ended. The flag marks
        // the row that carries the list marker.
        rows.push_back({line, at, next - at, at == start});
        at = next;
    }
}

std::vector<KaTextEdit::Row_> KaTextEdit::rows_(int contentWidth) const {
    std::vector<Row_> rows;
    const int lines = lineCount_();
    // A lower bound, since a line yields at least one row. The whole text is wrapped on each call,
    // so callers keep the result for the event they handle.
    rows.reserve(static_cast<std::size_t>(std::max(0, lines)));
    for (int line = 0; line < lines; ++line)
        wrapLine_(line, contentWidth, rows);
    return rows;
}

int KaTextEdit::textHeightFor(int widgetWidth) {
    const long long border = std::max(0, borderWidth_());
    const Padding p = resolvePadding(getToolSheet());
    // The same inset as in contentRect_, but for a given widget width and at least 1. A width of
    // 200 with border 1 and padding 4 on both sides gives 190.
    const long long inner = std::max<long long>(1, static_cast<long long>(widgetWidth) - 2 * border - p.left - p.right);
    long long total = 2 * border + p.top + p.bottom;
    // Counted per row, so a line wrapped into three rows adds its height three times.
    for (const Row_& row : rows_(kaSaturateToInt(inner)))
        total += lineHeightForLine(row.line);
    return kaSaturateToInt(total);
}

KaRect KaTextEdit::contentRect_() {
    const int border = borderWidth_();
    const Padding p = resolvePadding(getToolSheet());
    // Relative to the widget's own corner, so the origin is just border plus padding. A widget
    // smaller than its insets gives an empty size, not a negative one.
    return {kaSaturateToInt(static_cast<long long>(border) + p.left),
            kaSaturateToInt(static_cast<long long>(border) + p.top),
            kaSaturateToInt(std::max<long long>(0, static_cast<long long>(width) - 2LL * border - p.left - p.right)),
            kaSaturateToInt(std::max<long long>(0, static_cast<long long>(height) - 2LL * border - p.top - p.bottom))};
}

// Counts from the last row upward, because the result fixes the furthest scroll position. With
// heights 22, 22 and 34 from the end and a viewport of 70, the sums are 22, 44 and 78, so two rows
// fit.
int KaTextEdit::pageRows_(const std::vector<Row_>& rows, int viewportHeight) const {
    long long used = 0;
    int count = 0;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        used += lineHeightForLine(row->line);
        if (used > viewportHeight)
            break;
        ++count;
    }
    // At least 1, so the last row can still be scrolled to when it is taller than the viewport.
    return std::max(1, count);
}

// ---- Hit testing and scrolling ----

void KaTextEdit::updateCursorFromPosition(int x, int y) {
    ensureRunsInSync();
    const KaRect content = contentRect_();
    const std::vector<Row_> rows = rows_(content.width);
    if (rows.empty()) {
        setCaretPosition_(0);
        return;
    }
    const long long target = static_cast<long long>(y) - content.y;
    const int count = static_cast<int>(std::min<std::size_t>(rows.size(), INT_MAX));
    // The stored first row may lie beyond the end if the text has shrunk or now wraps into fewer
    // rows.
    int index = std::clamp(firstVisibleRow(), 0, count - 1);
    long long sum = 0;
    for (; index < count; ++index) {
        // Heights add up from the first visible row. With rows of 22 and a target of 30, the sums
        // 22 and 44 choose the second visible row; a target above the content chooses the first.
        sum += lineHeightForLine(rows[static_cast<std::size_t>(index)].line);
        if (sum > target)
            break;
    }
    // When the loop runs out, the click was below the text and the last row is used.
    const Row_& row = rows[static_cast<std::size_t>(std::min(index, count - 1))];
    const KaPieceTable& table = pieceTable();
    const long long indent = static_cast<long long>(std::max(0, lineFormatOf_(row.line).indentLevel)) * kIndentStep;
    const int fallback = std::max(1, content.width);
    const std::uint64_t offset = richCharacterIndexAtPosition(
        row.start, row.length, kaSaturateToInt(static_cast<long long>(x) - content.x - indent), fallback);
    // A click past a wrapped row's end lands before the next row's first character.
    const bool wrapped =
        offset >= row.length &&
        row.start + row.length < table.lineStart(row.line) +
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(0, table.lineLength(row.line)));
    std::uint64_t position = std::min(row.start + std::min(offset, row.length), table.length());
    // The offset at a wrap point is also the start of the next row, where paintEvent draws the
    // caret. Stepping back one character keeps the caret on the row that was clicked.
    if (wrapped && position > row.start)
        position = ka::text::previousCharacterStart([&table](std::uint64_t at) { return table.charAt(at); }, position,
                                                    table.length());
    // Moves an offset that falls inside a multi-byte character back to its start, so the caret
    // does not stand between its bytes.
    position = ka::text::characterStartAtOrBefore([&table](std::uint64_t at) { return table.charAt(at); }, position,
                                                  table.length());
    setCaretPosition_(position);
}

void KaTextEdit::wheelEvent(WheelEvent* event) {
    if (event == nullptr)
        return;
    const bool inside = event->x >= 0 && event->x < width && event->y >= 0 && event->y < height;
    // Events outside the widget, horizontal ones and those without a delta are left to the base
    // class.
    if (!inside || event->horizontal() || event->delta == 0) {
        KaPlainTextEdit::wheelEvent(event);
        return;
    }
    const KaRect content = contentRect_();
    const std::vector<Row_> rows = rows_(content.width);
    const int page = pageRows_(rows, content.height);
    // The furthest first row: 40 rows with a page of 10 give 30.
    const int last = std::max(0, static_cast<int>(std::min<std::size_t>(rows.size(), INT_MAX)) - page);
    const int first = std::clamp(firstVisibleRow(), 0, last);
    int step = event->delta / 120;
    // A delta below 120 divides to 0, so it is raised to one row in its direction; otherwise small
    // steps would not scroll.
    if (step == 0)
        step = event->delta > 0 ? 1 : -1;
    // A positive delta moves towards the start: from row 5, a delta of 240 goes to row 3. The
    // clamp stops it at either end.
    setFirstVisibleRow(static_cast<int>(std::clamp<long long>(static_cast<long long>(first) - step, 0, last)));
    event->accept();
    update();
}

// ---- Painting ----

void KaTextEdit::paintTable_(KaPainter* painter, const EmbeddedTable& table, const KaRect& content, int top,
                             const KaColor& textColour) {
    // The longest row sets the column count, so cells line up down the table and shorter rows end
    // early.
    std::size_t columns = 0;
    for (const KaList<TableCell>& row : table.rows)
        columns = std::max(columns, row.size());
    if (columns == 0)
        return; // rows without cells: nothing to draw
    const long long border = std::max(0, table.border);
    const long long padding = std::max(0, table.cellPadding);
    const long long cols = static_cast<long long>(columns);
    // Takes off the borders around and between the columns and 4 pixels on each side. A content
    // width of 300 with 3 columns and border 1 gives (300 - 4 - 8) / 3 = 96.
    const long long cellWidth = std::max<long long>(0, (content.width - (cols + 1) * border - 8) / cols);
    // Must stay equal to the row height used in lineHeightForLine, which reserves the space for
    // the table.
    const long long rowHeight = std::min(baseFontSize_() + 2 * padding + 4, kMaxLineHeight);
    const long long right = static_cast<long long>(content.x) + content.width;
    const long long bottom = static_cast<long long>(content.y) + content.height;
    long long y = static_cast<long long>(top) + 4;
    for (const KaList<TableCell>& row : table.rows) {
        // Rows below the content are clipped anyway, so a long table costs no more than its
        // visible part; the test on x does the same for columns.
        if (y >= bottom)
            break;
        long long x = static_cast<long long>(content.x) + border + 4;
        for (const TableCell& cell : row) {
            if (x >= right)
                break;
            const KaRect box{kaSaturateToInt(x), kaSaturateToInt(y), kaSaturateToInt(cellWidth),
                             kaSaturateToInt(rowHeight)};
            // A cell's own background replaces the table's.
            if (cell.hasBackground)
                painter->fillRect(box, cell.background, cell.background, 0);
            else if (table.hasBackground)
                painter->fillRect(box, table.background, table.background, 0);
            if (border > 0)
                painter->drawRect(box, table.borderColor, kaSaturateToInt(border));
            KaFont font = getFont();
            if (cell.format.bold)
                font.weight = 700;
            if (cell.format.italic)
                font.italic = true;
            if (cell.format.pointSize > 0) {
                font.pointSize = KaRichTextParser::usablePointSize(cell.format.pointSize);
                font.pixelSize = 0;
            }
            // Padding is applied to the sides only; vertically the text is centred in the whole
            // box.
            const KaRect textBox{kaSaturateToInt(x + padding), box.y,
                                 kaSaturateToInt(std::max<long long>(0, cellWidth - 2 * padding)), box.height};
            painter->drawText(textBox, cell.text, centredLine(), cell.format.hasColor ? cell.format.color : textColour,
                              font);
            x += cellWidth + border;
        }
        y += rowHeight + border;
    }
}

void KaTextEdit::paintRuns_(KaPainter* painter, std::uint64_t lineStart, std::uint64_t lineLength, const KaRect& area,
                            int top, int height, const KaColor& textColour) {
    const long long right = static_cast<long long>(area.x) + area.width;
    long long x = area.x;
    const int fallback = std::max(1, area.width);
    const bool enabled = isEnabledInHierarchy();
    for (const RunPart& part : partsIn_(lineStart, lineLength)) {
        if (x > right)
            break;
        const Run& run = runs_[part.run];
        const KaString text = run.text.substr(part.offsetInRun, part.length);
        const KaFont font = fontForFormat(run.format);
        // A disabled editor ignores run colours, and the backgrounds and strikes below, so its
        // text appears in the single colour passed in.
        const KaColor colour = run.format.hasColor && enabled ? run.format.color : textColour;
        const int width = KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, text, font, text.size(), fallback);
        // Filled before the text is drawn, as it would otherwise cover the glyphs.
        if (run.format.hasBackground && enabled)
            painter->fillRect({kaSaturateToInt(x), top, width, height}, run.format.background, run.format.background,
                              0);
        painter->drawText({kaSaturateToInt(x), top, kaSaturateToInt(std::max<long long>(0, right - x)), height}, text,
                          centredLine(), colour, font);
        if (run.format.strikeOut && enabled) {
            const int size = font.pointSize > 0 ? font.pointSize : 12;
            // Starts at the top of the centred text and goes down 48 percent of its size: height
            // 22 and size 12 give 5 + 5 = 10. Without a point size a fixed 5 is used.
            const long long offset = font.pointSize > 0 ? (height - size) / 2 + size * 48 / 100 : 5;
            const int lineY = kaSaturateToInt(top + offset);
            painter->drawLine(kaSaturateToInt(x), lineY, kaSaturateToInt(x + width), lineY, colour, 1);
        }
        x += width;
    }
}

void KaTextEdit::paintRow_(KaPainter* painter, const Row_& row, const KaRect& content, int top, int height,
                           const KaColor& textColour) {
    const LineFormat format = lineFormatOf_(row.line);
    if (format.horizontalRule) {
        const int middle = kaSaturateToInt(static_cast<long long>(top) + height / 2);
        painter->drawLine(content.x + 4, middle, kaSaturateToInt(static_cast<long long>(content.x) + content.width - 4),
                          middle, kRule, 1);
        return;
    }
    // A table without rows is not drawn and falls through to the text painting below.
    if (const EmbeddedTable* table = tableOnLine_(row.line); table != nullptr && !table->rows.empty()) {
        paintTable_(painter, *table, content, top, textColour);
        return;
    }
    const long long indent = static_cast<long long>(std::max(0, format.indentLevel)) * kIndentStep;
    // The marker takes the last indent step before the text: at level 2 the text starts 48 pixels
    // in and the marker box 24 pixels in.
    const long long markerRight = static_cast<long long>(content.x) + indent;
    if (row.firstOfLine && format.listKind == 1)
        painter->drawText({kaSaturateToInt(markerRight - kIndentStep), top, kIndentStep, height}, "\xE2\x80\xA2",
                          centredLine(), textColour, getFont());
    else if (row.firstOfLine && format.listKind == 2 && format.listNumber > 0)
        painter->drawText({kaSaturateToInt(markerRight - kIndentStep), top, kIndentStep, height},
                          KaString::number(format.listNumber) + ".", centredLine(), textColour, getFont());
    KaRect area{kaSaturateToInt(content.x + indent), top,
                kaSaturateToInt(std::max<long long>(0, content.width - indent)), height};
    const std::uint64_t start = row.start;
    const std::uint64_t length = row.length;
    const int fallback = std::max(1, area.width);
    if (hasSelection()) {
        // The anchor may lie after the end, so the two are ordered first and then cut to this row.
        // Anchor 12 and end 5 on a row covering 8 to 20 give 8 to 12.
        const std::uint64_t lower = std::max(std::min(selectionAnchor(), selectionEnd()), start);
        const std::uint64_t upper = std::min(std::max(selectionAnchor(), selectionEnd()), start + length);
        if (lower < upper) {
            // Both edges are measured from the row's start. The fill goes down before the text so
            // that the glyphs stay on top.
            const int x1 = richTextWidth(start, lower - start, fallback);
            const int x2 = richTextWidth(start, upper - start, fallback);
            painter->fillRect({kaSaturateToInt(static_cast<long long>(area.x) + x1), top, std::max(0, x2 - x1), height},
                              kSelection, kSelection, 0);
        }
    }
    if (length == 0)
        return;
    // 1 centres and 2 aligns right: with 100 pixels free the text shifts by 50 or by 100. The
    // width shrinks by the same amount, which keeps the right edge in place.
    if (format.alignment == 1 || format.alignment == 2) {
        const long long free = static_cast<long long>(area.width) - richTextWidth(start, length, fallback);
        if (free > 1) {
            const long long shift = format.alignment == 1 ? free / 2 : free;
            area.x = kaSaturateToInt(area.x + shift);
            area.width = kaSaturateToInt(area.width - shift);
        }
    }
    paintRuns_(painter, start, length, area, top, height, textColour);
}

void KaTextEdit::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    KaPainter* painter = event->painter;
    // Must come before the rows are built, since wrapping measures the runs at piece table
    // offsets.
    ensureRunsInSync();
    paintFrame_(painter);
    const KaRect content = contentRect_();
    const std::vector<Row_> rows = rows_(content.width);
    const int count = static_cast<int>(std::min<std::size_t>(rows.size(), INT_MAX));
    const int page = pageRows_(rows, content.height);
    // Pulls the scroll position back when the text got shorter or the viewport taller, so the last
    // page stays filled.
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, std::max(0, count - page)));
    KaColor textColour = kText;
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
    if (getToolSheet() != nullptr && s.hasTextColor)
        textColour = s.textColor;
    // Tested last, so the disabled colour wins over one from the style sheet.
    if (!isEnabledInHierarchy())
        textColour = kDisabledText;
    // Rows cut off at the bottom are still painted and rely on this clip; it must be matched by
    // popClipRect below.
    painter->pushClipRect(content);
    const long long bottom = static_cast<long long>(content.y) + content.height;
    const KaPieceTable& table = pieceTable();
    const std::uint64_t caret = std::min<std::uint64_t>(cursorPosition(), table.length());
    // Starts as true without focus or in the hidden phase of the blink, which makes the loop skip
    // the caret.
    bool caretPainted = !(Focus_ && caretPhase());
    long long y = content.y;
    for (int index = firstVisibleRow(); index < count && y < bottom; ++index) {
        const Row_& row = rows[static_cast<std::size_t>(index)];
        const int rowHeight = lineHeightForLine(row.line);
        paintRow_(painter, row, content, kaSaturateToInt(y), rowHeight, textColour);
        // The caret stands on the row holding it; at a wrap point, on the later row.
        const bool last = index + 1 >= count || rows[static_cast<std::size_t>(index) + 1].line != row.line;
        // With rows 0 to 10 and 10 to 18 of one line, caret 10 fails on the first row and is drawn
        // at the start of the second. Caret 18 is accepted at the end because that row is the
        // line's last.
        if (!caretPainted && caret >= row.start &&
            (caret < row.start + row.length || (last && caret == row.start + row.length))) {
            const long long indent =
                static_cast<long long>(std::max(0, lineFormatOf_(row.line).indentLevel)) * kIndentStep;
            const long long x = static_cast<long long>(content.x) + indent +
                                richTextWidth(row.start, caret - row.start, std::max(1, content.width));
            painter->drawLine(kaSaturateToInt(x), kaSaturateToInt(y + 4), kaSaturateToInt(x),
                              kaSaturateToInt(y + rowHeight - 4), textColour, 1);
            caretPainted = true;
        }
        y += rowHeight;
    }
    // The placeholder shows only while the text is empty and the editor has no focus, so it does
    // not appear together with the caret.
    if (table.length() == 0 && !placeholderText().empty() && !Focus_)
        painter->drawText({content.x, content.y, content.width, lineHeightPx()}, placeholderText(), centredLine(),
                          kPlaceholder, font_);
    painter->popClipRect();
    painter->finalize();
}
