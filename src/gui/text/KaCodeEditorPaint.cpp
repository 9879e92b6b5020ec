// Painting of the code editor: frame, gutter, row bands, selections, text in runs of
// equal formats (only the columns in view, each run where the line's columns put it),
// diagnostics waves, fold ellipses, caret.
#include "core/types/KaSaturate.h"
#include "gui/text/KaCodeEditor.h"

#include "gui/platform/KaPainter.h"
#include "gui/text/KaTextDocument.h"
#include "gui/text/KaUtf8Walk.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int kLeftAligned = 36;  // vertically centred, single line
constexpr int kRightAligned = 38; // the same, right-aligned

KaFlagSet<DrawTextFormat> flags(int value) {
    return KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{static_cast<unsigned>(value)});
}

// Lays a later format over an earlier one, replacing just the fields the later one sets, so a
// diagnostic can add its wave and keep the text colour beneath. Anchor text and attribute are
// tested by value: empty and 0 count as unset and cannot clear what an earlier format gave.
void mergeFormat(KaTextCharFormat& into, const KaTextCharFormat& from) {
    if (from.familySet)
        into.setFamily(from.family);
    if (from.pointSizeSet)
        into.setPointSize(from.pointSize);
    if (from.weightSet)
        into.setWeight(from.weight);
    if (from.italicSet)
        into.setItalic(from.italic);
    if (from.underlineStyleSet)
        into.setUnderlineStyle(from.underlineStyle);
    if (from.underlineColorSet)
        into.setUnderlineColor(from.underlineColor);
    if (from.strikeOutSet)
        into.setStrikeOut(from.strikeOut);
    if (from.foregroundSet)
        into.setForeground(from.foreground);
    if (from.backgroundSet)
        into.setBackground(from.background);
    if (!from.anchorText.empty())
        into.anchorText = from.anchorText;
    if (from.attribute != 0)
        into.attribute = from.attribute;
}

} // namespace

// Values settled in paintEvent and handed to the row background and gutter painters, so that both
// count rows from the same first row with the same line height and agree on the cursor line.
struct KaCodeEditor::PaintContext_ {
    ScrollLayout layout;
    KaRect gutter;
    int lineHeight = 1;
    int first = 0;
    int lastPainted = -1; // last painted row
    int cursorLine = 0;
    // Index into foldRegions_, or -1 when no expanded region is under the pointer's hover.
    int hoveredRegion = -1;
    KaColor text;
    KaColor number;
    KaColor hoverBand;
};

// Without a style sheet the theme alone decides, with a border of 1. With one, the resolved style
// may replace the fill and single corner radii, while resolveBorder is handed the theme's border
// colour and radius as starting values.
void KaCodeEditor::paintFrameForCode_(KaPainter* painter) {
    const KaRect frame{0, 0, width, height};
    KaColor fill = theme_.background;
    KaColor border = theme_.border;
    const int themeRadius = std::max(0, theme_.borderRadius);
    const bool focused = getFocus() && isEnabledInHierarchy();
    StyleSheet* sheet = getToolSheet();
    if (sheet == nullptr) {
        painter->fillRoundedRect(frame, themeRadius, fill, focused ? theme_.accent : border, 1);
        return;
    }
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
    bool filled = true;
    float opacity = 1.0f;
    if (s.hasBackground) {
        // A background that is hidden or has alpha 0 leads to the branch at the end that draws the
        // border without a fill.
        filled = s.backgroundVisible;
        if (filled) {
            fill = s.background;
            opacity = s.backgroundAlpha;
        }
    }
    int borderWidth = 1;
    int radius = themeRadius;
    resolveBorder(sheet, border, borderWidth, radius);
    radius = std::max(0, radius);
    // A corner the style sets itself wins over the common radius, and negative values become 0.
    // With a common radius of 6 and the top left set to 0, the corners are 0, 6, 6, 6 and the call
    // taking four radii is used.
    const auto corner = [&](bool has, int value) { return std::max(0, has ? value : radius); };
    const int tl = corner(s.hasTopLeftRadius, s.topLeftRadius);
    const int tr = corner(s.hasTopRightRadius, s.topRightRadius);
    const int br = corner(s.hasBottomRightRadius, s.bottomRightRadius);
    const int bl = corner(s.hasBottomLeftRadius, s.bottomLeftRadius);
    // Comes after resolveBorder, which is handed border to change, so that the focus accent has
    // the last word.
    if (focused)
        border = theme_.accent;
    if (filled && opacity > 0.0f) {
        if (tl == tr && tr == br && br == bl)
            painter->fillRoundedRect(frame, tl, fill, border, borderWidth);
        else
            painter->fillRoundedRect(frame, tl, tr, br, bl, fill, border, borderWidth);
    } else {
        painter->drawRect(frame, border, borderWidth);
    }
}

// Takes offsets in the whole text and cuts them to this line, so a caller can pass the same
// selection for every row. A selection from 5 to 40 on a line covering 10 to 20 becomes columns 0
// to 10; a line it does not touch leaves lower at or above upper and nothing is filled.
void KaCodeEditor::fillRangeOnLine_(KaPainter* painter, const KaRect& row, int line, std::uint64_t from,
                                    std::uint64_t to, const KaColor& colour) {
    const std::uint64_t lineStart = pieceTable().lineStart(line);
    const std::uint64_t lineEnd =
        lineStart + static_cast<std::uint64_t>(std::max<std::int64_t>(0, pieceTable().lineLength(line)));
    const std::uint64_t lower = std::max(from, lineStart);
    const std::uint64_t upper = std::min(to, lineEnd);
    if (lower >= upper)
        return;
    const long long start = columnX_(line, lower - lineStart);
    const long long x = static_cast<long long>(row.x) - horizontalOffset_ + start;
    const long long w = columnX_(line, upper - lineStart) - start;
    // Only the part over the row is filled: a huge range stays a small rectangle.
    const long long left = std::max<long long>(x, row.x - 1);
    // With a row at x 50 that is 400 wide, a range covering far more than the row is cut to 49 and
    // 451, a rectangle 402 wide. The extra pixel on either side falls outside the clip paintEvent
    // sets to the row's width.
    const long long right = std::min<long long>(x + w, static_cast<long long>(row.x) + row.width + 1);
    if (right <= left)
        return;
    painter->fillRect({kaSaturateToInt(left), row.y, kaSaturateToInt(right - left), row.height}, colour, colour, 0);
}

// Appends to the list without clearing it, which lets lineFormatRanges_ place these ranges after
// the block's own. The line must exist both in the piece table and among the document's blocks,
// otherwise nothing is added.
void KaCodeEditor::appendDiagnosticFormatsForLine_(int line, KaList<KaTextLayoutFormatRange>& list) {
    KaTextDocument* document = textDocument_.data();
    if (document == nullptr || line < 0 || line >= lineCount_() || line >= document->blockCount())
        return;
    // Absolute positions equal piece-table offsets while mirrored: no walk over the blocks.
    const long long lineStart = static_cast<long long>(pieceTable().lineStart(line));
    const long long lineEnd = lineStart + std::max<std::int64_t>(0, pieceTable().lineLength(line));
    for (const KaTextDiagnostic& diagnostic : diagnostics_) {
        const long long start = diagnostic.start;
        // A negative length counts as 0, and such a diagnostic drops out at the test below.
        const long long end = start + std::max(0, diagnostic.length);
        const long long lower = std::max(start, lineStart);
        const long long upper = std::min(end, lineEnd);
        if (lower >= upper)
            continue;
        KaTextLayoutFormatRange range;
        // Positions become columns of the line: a diagnostic at 105 with length 10, on a line
        // covering 100 to 110, gives start 5 and length 5. A diagnostic over several lines yields
        // one such piece for each line asked about.
        range.start = kaSaturateToInt(lower - lineStart);
        range.length = kaSaturateToInt(upper - lower);
        range.format = diagnostic.charFormat;
        // Style 2 is the lowest that drawRun_ draws as a wave. A style the diagnostic's own format
        // sets is kept, and so is its colour below.
        if (!range.format.underlineStyleSet)
            range.format.setUnderlineStyle(2);
        // Severity 2 takes the warning colour, 0 and 1 the info colour, and any other value the
        // error colour.
        if (!range.format.underlineColorSet)
            range.format.setUnderlineColor(diagnostic.severity == 2 ? theme_.warningUnderline
                                           : (diagnostic.severity == 0 || diagnostic.severity == 1)
                                               ? theme_.infoUnderline
                                               : theme_.errorUnderline);
        list.push_back(range);
    }
}

// The block's ranges come first and the diagnostics after them, because both the painter and the
// measuring let later ranges win. Taking the block's ranges replaces what the list held, so it has
// to happen before the append.
void KaCodeEditor::lineFormatRanges_(int line, KaList<KaTextLayoutFormatRange>& list) {
    KaTextDocument* document = textDocument_.data();
    if (document != nullptr && !wordWrap() && line >= 0 && line < document->blockCount())
        list = document->block(line).layoutFormatRanges;
    if (!diagnostics_.empty())
        appendDiagnosticFormatsForLine_(line, list);
}

// Null means the caller multiplies the column by the character width; a line out of range gives
// null too. Otherwise the result has one x more than the line has bytes and belongs to
// lineGeometry_, so it should not be held across the measuring of other lines.
const std::vector<std::int32_t>* KaCodeEditor::measuredColumns_(int line) {
    if (line < 0 || line >= lineCount_())
        return nullptr;
    KaTextDocument* document = textDocument_.data();
    // The same condition as in lineFormatRanges_, so the grid test looks at the ranges that would
    // be measured. If the two drifted apart, a line could be called on the grid while being drawn
    // in a font that leaves it.
    const KaList<KaTextLayoutFormatRange>* blockRanges =
        document != nullptr && !wordWrap() && line < document->blockCount()
            ? &document->block(line).layoutFormatRanges.list()
            : nullptr;
    // The formats are tested first, so the line's text is not fetched here when they already rule
    // the grid out. The lambda runs on the first question about a line; after that the kept answer
    // serves.
    if (lineGeometry_.lineOnGrid(blockRanges, diagnostics_) &&
        lineGeometry_.textOnGrid(line, [&] { return documentLineText_(line); }))
        return nullptr;
    KaList<KaTextLayoutFormatRange> ranges;
    lineFormatRanges_(line, ranges);
    return &lineGeometry_.measuredLine(line, documentLineText_(line), ranges);
}

KaFont KaCodeEditor::runFont_(const KaTextCharFormat* format) const {
    return KaCodeEditorLineGeometry::runFont(font_, format);
}

// Here from and to are byte positions in the text passed in, not in the line, while x and w are
// pixels already moved by the scroll offset. A null format means plain text in the base font and
// the given colour.
void KaCodeEditor::drawRun_(KaPainter* painter, const KaRect& row, long long x, long long w, std::uint64_t from,
                            std::uint64_t to, const KaString& text, const KaTextCharFormat* format,
                            const KaColor& colour) {
    const KaString piece = text.substr(from, to - from);
    const KaFont font = runFont_(format);
    const KaRect box{kaSaturateToInt(x), row.y, kaSaturateToInt(std::max(1LL, w)), row.height};
    if (format == nullptr) {
        painter->drawText(box, piece, flags(kLeftAligned), colour, font);
        return;
    }
    const KaColor ink = format->foregroundSet ? format->foreground : colour;
    // Filled before the text is drawn, or it would cover the glyphs.
    if (format->backgroundSet)
        painter->fillRect(box, format->background, format->background, 0);
    painter->drawText(box, piece, flags(kLeftAligned), ink, font);
    const long long end = static_cast<long long>(box.x) + box.width;
    if (format->strikeOut) {
        const int mid = kaSaturateToInt(row.y + static_cast<long long>(row.height) / 2);
        painter->drawLine(box.x, mid, kaSaturateToInt(end), mid, ink, 1);
    }
    // Style 1 is left to the font's own underline, which runFont sets, so it is not drawn twice.
    if (format->underlineStyleSet && format->underlineStyle >= 2 && box.width > 0) {
        const KaColor wave = format->underlineColorSet ? format->underlineColor
                             : format->foregroundSet   ? format->foreground
                                                       : colour;
        // The wave runs between two heights near the bottom of the row. A row at y 100 that is 20
        // high gives yb 116 and yt 114; in a very low row the max calls keep both from rising
        // above its top.
        const int yb = kaSaturateToInt(row.y + static_cast<long long>(std::max(2, row.height - 4)));
        const int yt = std::max(row.y, yb - 2);
        // One tooth takes 4 pixels, 2 up and 2 down. The min calls cut the last tooth at the end
        // of the run, so the wave does not reach under the neighbouring text.
        for (long long j = box.x; j < end; j += 4) {
            const int mid = kaSaturateToInt(std::min(j + 2, end));
            painter->drawLine(kaSaturateToInt(j), yb, mid, yt, wave, 1);
            painter->drawLine(mid, yt, kaSaturateToInt(std::min(j + 4, end)), yb, wave, 1);
        }
    }
}

// Returns the x just past the whole line, even when the end is scrolled out of view or nothing is
// drawn, because paintEvent places the ellipsis of a collapsed region after it. A null painter or
// a line out of range returns the row's left edge.
int KaCodeEditor::drawLineText_(KaPainter* painter, const KaRect& row, int line, const KaColor& colour) {
    if (painter == nullptr || line < 0 || line >= lineCount_())
        return row.x;
    const long long origin = static_cast<long long>(row.x) - horizontalOffset_;
    const long long length = std::max<std::int64_t>(0, pieceTable().lineLength(line));
    if (length == 0)
        return kaSaturateToInt(origin);
    // Painting asks the same columns as the caret, selections and hit testing.
    const std::vector<std::int32_t>* xs = measuredColumns_(line);
    const long long cw = std::max(1, charWidth_);
    // The one conversion from column to pixel for this line, used for its end, the visible part
    // and every run, so these cannot disagree.
    const auto columnX = [&](long long column) {
        return xs != nullptr ? static_cast<long long>((*xs)[static_cast<std::size_t>(column)]) : cw * column;
    };
    const long long lineEndX = origin + columnX(length);
    // Only the columns over the row are read, formatted and drawn: the cost of a row
    // does not grow with the length of its line.
    const long long left = horizontalOffset_;
    const long long right = left + std::max(0, row.width);
    long long first = 0;
    long long last = 0;
    if (xs == nullptr) {
        // With cells of 8, an offset of 85 and a row 100 wide, first is 10 and last is 185 / 8 + 2
        // = 25, so columns 10 to 24 are read. Rounding down keeps the cell cut by the left edge,
        // and the 2 covers the one cut by the right edge.
        first = std::max(0LL, left / cw);
        last = std::min(length, right / cw + 2);
    } else {
        const auto begin = xs->begin();
        const auto end = begin + length + 1;
        // The first boundary beyond the left edge, less one, is the byte standing under that edge.
        // With xs 0, 8, 8, 18 and left 10 this gives byte 2, which lies inside a character; the
        // walk below steps back to byte 1.
        first = std::max<long long>(0, (std::upper_bound(begin, end, left) - begin) - 1);
        last = std::min<long long>(length, (std::lower_bound(begin, end, right) - begin) + 1);
    }
    // Happens when the line ends left of the view: 5 characters of 8 pixels at an offset of 85
    // give first 10 and last 5.
    if (first >= last)
        return kaSaturateToInt(lineEndX);
    const std::uint64_t lineStart = pieceTable().lineStart(line);
    const auto byteAt = [&](std::uint64_t at) { return pieceTable().charAt(lineStart + at); };
    // Moves the start back and the end forward to character boundaries, since a character split at
    // the edge of the view could not be drawn as a whole. The step limit keeps a long run of stray
    // continuation bytes from stretching the part that is read.
    for (int steps = 0; steps < ka::text::kMaxContinuationWalk && first > 0 &&
                        ka::text::isUtf8Continuation(byteAt(static_cast<std::uint64_t>(first)));
         ++steps)
        --first;
    for (int steps = 0; steps < ka::text::kMaxContinuationWalk && last < length &&
                        ka::text::isUtf8Continuation(byteAt(static_cast<std::uint64_t>(last)));
         ++steps)
        ++last;
    // Byte i of this piece is column first + i of the line; the code below converts between the
    // two each time it asks for a pixel or applies a range.
    const KaString text =
        pieceTable().substr(lineStart + static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last - first));
    const std::size_t n = text.size();

    KaList<KaTextLayoutFormatRange> ranges;
    lineFormatRanges_(line, ranges);
    // Without formats the visible part is one run, and the work per byte below is skipped.
    if (ranges.empty()) {
        drawRun_(painter, row, origin + columnX(first), columnX(last) - columnX(first), 0, n, text, nullptr, colour);
        return kaSaturateToInt(lineEndX);
    }
    // These buffers are members that grow and are not shrunk here, so painting row after row
    // reuses their storage. They may be longer than this row's text.
    if (lineCharFormats_.size() < n)
        lineCharFormats_.resize(n);
    if (lineCharFormatSet_.size() < n)
        lineCharFormatSet_.resize(n);
    // Clearing the flags is enough: a format left from an earlier row is not read while its flag
    // is 0, and the first range to reach the byte overwrites it.
    std::fill(lineCharFormatSet_.begin(), lineCharFormatSet_.begin() + static_cast<std::ptrdiff_t>(n), 0);
    for (const KaTextLayoutFormatRange& range : ranges) {
        // Ranges are cut to the bytes that were read. With first at 10, a range at 8 with length 6
        // touches columns 10 to 13, which are entries 0 to 3.
        const long long start = std::max<long long>({0, range.start, first});
        const long long stop = std::min<long long>(last, static_cast<long long>(range.start) + range.length);
        for (long long at = start; at < stop; ++at) {
            const std::size_t i = static_cast<std::size_t>(at - first);
            // The first range is copied whole to replace the stale entry; later ones are merged,
            // so fields they do not set survive.
            if (!lineCharFormatSet_[i]) {
                lineCharFormats_[i] = range.format;
                lineCharFormatSet_[i] = 1;
            } else {
                mergeFormat(lineCharFormats_[i], range.format);
            }
        }
    }
    std::size_t from = 0;
    while (from < n) {
        std::size_t to = from + 1;
        const bool marked = lineCharFormatSet_[from] != 0;
        // A run grows while the bytes are marked alike and, where marked, hold equal formats.
        // Unmarked bytes must not be compared by format, as their entries may be stale.
        while (to < n && (lineCharFormatSet_[to] != 0) == marked &&
               (!marked || lineCharFormats_[to] == lineCharFormats_[from]))
            ++to;
        const long long x = columnX(first + static_cast<long long>(from));
        // The width is the difference of two column positions, so the next run starts exactly
        // where this one ends.
        drawRun_(painter, row, origin + x, columnX(first + static_cast<long long>(to)) - x, from, to, text,
                 marked ? &lineCharFormats_[from] : nullptr, colour);
        from = to;
    }
    return kaSaturateToInt(lineEndX);
}

// Fills from the bottom layer up: hover band, current line, extra selections, then the user's
// selection, so a later layer covers an earlier one. It must run before the row's text is drawn.
void KaCodeEditor::paintRowBackground_(KaPainter* painter, const PaintContext_& context, int line, const KaRect& row) {
    if (context.hoveredRegion >= 0) {
        const FoldRegion& region = foldRegions_[static_cast<std::size_t>(context.hoveredRegion)];
        if (region.startLine <= line && line <= region.endLine)
            painter->fillRect(row, context.hoverBand, context.hoverBand, 0);
    }
    if (highlightCurrentLine_ && line == context.cursorLine)
        painter->fillRect(row, theme_.currentLineBackground, theme_.currentLineBackground, 0);
    for (const KaTextExtraSelection& selection : extraSelections_) {
        if (!selection.charFormat.backgroundSet)
            continue;
        const KaColor colour = selection.charFormat.background;
        // Cursor positions are signed, so negative ones are raised to 0 before they are turned
        // into unsigned offsets.
        const long long lower = std::max(0, selection.cursor.selectionStart());
        const long long upper = std::max(0, selection.cursor.selectionEnd());
        if (pieceTable().lineForOffset(static_cast<std::uint64_t>(lower)) != line)
            continue;
        // A full width selection needs no characters: a bare cursor is enough to colour its row,
        // whereas the other kind has to span at least one.
        if (selection.fullWidthSelection)
            painter->fillRect(row, colour, colour, 0);
        else if (lower < upper)
            fillRangeOnLine_(painter, row, line, static_cast<std::uint64_t>(lower), static_cast<std::uint64_t>(upper),
                             colour);
    }
    // The anchor may lie behind or ahead of the selection's end, depending on the direction of
    // selecting; min and max put them in order.
    if (hasSelection())
        fillRangeOnLine_(painter, row, line, std::min(selectionAnchor(), selectionEnd()),
                         std::max(selectionAnchor(), selectionEnd()), theme_.selectionBackground);
}

// Paints fold lines first and the numbers and fold arrows over them. It relies on first,
// lastPainted and cursorLine of the context, so paintEvent has to fill those in beforehand.
void KaCodeEditor::paintGutter_(KaPainter* painter, const PaintContext_& context) {
    const KaRect& g = context.gutter;
    const int h = context.lineHeight;
    const bool markers = foldingEnabled_ && !wordWrap();
    painter->pushClipRect(g);
    if (markers) {
        for (const FoldRegion& region : foldRegions_) {
            if (region.collapsed)
                continue;
            const int startRow = visibleRowForDocumentLine_(region.startLine);
            const int endRow = visibleRowForDocumentLine_(region.endLine);
            // Skips a region whose start has a negative row, one that does not reach a later row,
            // and one lying wholly above or below the painted rows.
            if (startRow < 0 || startRow >= endRow || endRow < context.first || startRow >= context.lastPainted + 1)
                continue;
            const int x = kaSaturateToInt(static_cast<long long>(g.x) + g.width - 13);
            // The line runs from the middle of the start row to the middle of the end row, cut to
            // the painted rows. For a region on rows 3 to 50, with rows 10 to 30 painted 20 high,
            // it goes from g.y + 10 to g.y + 410.
            const long long y1 =
                g.y + static_cast<long long>(std::max(startRow, context.first) - context.first) * h + h / 2;
            const long long y2 =
                g.y + h / 2 + static_cast<long long>(std::min(endRow, context.lastPainted) - context.first) * h;
            painter->drawLine(x, kaSaturateToInt(y1), x, kaSaturateToInt(y2), theme_.gutterSeparator, 1);
        }
    }
    // With folding shown the numbers give up 18 pixels on the right to the arrows. The box below
    // leaves a further 4 pixels free at either side.
    const int numberWidth = markers ? g.width - 18 : g.width;
    for (int row = context.first; row <= context.lastPainted; ++row) {
        const int line = documentLineForVisibleRow_(row);
        const long long top = g.y + static_cast<long long>(row - context.first) * h;
        const KaColor& colour = line == context.cursorLine ? theme_.currentLineNumber : theme_.lineNumber;
        painter->drawText({g.x + 4, kaSaturateToInt(top), std::max(0, numberWidth - 8), h},
                          KaString(std::to_string(static_cast<long long>(line) + 1)), flags(kRightAligned), colour,
                          font_);
        const int index = foldRegionIndexForStartLine_(line);
        if (index < 0)
            continue;
        int cx = 0;
        int cy = 0;
        if (markers) {
            // The arrow is centred in the row and placed near the fold line. In a gutter at x 0
            // that is 60 wide, with rows 20 high, k is 10 and cx is 60 + 4 + 5 - 22 = 47, the same
            // x as the fold line's 60 - 13.
            const int k = std::min(12, h - 10);
            cx = kaSaturateToInt(static_cast<long long>(g.x) + g.width + (18 - k) / 2 + k / 2 - 22);
            cy = kaSaturateToInt(top + (h - k) / 2 + k / 2);
        }
        const KaColor& ink = line == hoveredFoldLine_ ? theme_.currentLineNumber : colour;
        // A collapsed region gets an arrow pointing right, an expanded one an arrow pointing down.
        if (foldRegions_[static_cast<std::size_t>(index)].collapsed) {
            painter->drawLine(cx - 2, cy - 4, cx + 2, cy, ink, 1);
            painter->drawLine(cx - 2, cy + 4, cx + 2, cy, ink, 1);
        } else {
            painter->drawLine(cx - 4, cy - 2, cx, cy + 2, ink, 1);
            painter->drawLine(cx, cy + 2, cx + 4, cy - 2, ink, 1);
        }
    }
    painter->popClipRect();
}

// Paints from back to front: frame, gutter ground, rows with their text, caret, gutter contents,
// then child widgets. Layout and row numbers are settled before the rows and shared through the
// context.
void KaCodeEditor::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    KaPainter* painter = event->painter;
    const MetricsScope_ scope(*this);
    refreshCharWidthCache_();
    paintFrameForCode_(painter);

    PaintContext_ context;
    context.layout = computeScrollLayout_();
    context.gutter = gutterRect_();
    context.lineHeight = std::max(1, lineHeightPx());
    const ScrollLayout& layout = context.layout;
    const int gutterWidth = context.gutter.width;
    const int border = resolvedBorderWidth_();
    const Padding padding = frameMetrics_().padding;

    // A scroll position beyond the last allowed row is pulled back before rows are counted from
    // it. The clamp needs largestFirstRow_ to be at least 0.
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, largestFirstRow_(layout)));
    context.text = isEnabledInHierarchy() ? theme_.text : theme_.disabledText;
    context.number = theme_.lineNumber;
    const KaColor& fill = theme_.background;
    const KaColor& sel = theme_.selectionBackground;
    // Five parts background to two parts selection colour: 255 and 45 give (1275 + 90) / 7 = 195.
    // As a weighted mean the result stays within 0 to 255, so the casts lose nothing but the
    // fraction.
    context.hoverBand = KaColor{static_cast<std::uint8_t>((5 * fill.red + 2 * sel.red) / 7),
                                static_cast<std::uint8_t>((5 * fill.green + 2 * sel.green) / 7),
                                static_cast<std::uint8_t>((5 * fill.blue + 2 * sel.blue) / 7)};

    if (lineNumbersVisible_ && gutterWidth > 0) {
        const long long inner = static_cast<long long>(width) - 2LL * border;
        // The ground takes in the left padding as well, so no strip of the editor's fill stays
        // between gutter and text. A widget 300 wide with border 1, gutter 40 and padding 6 gets
        // 46; in a very narrow widget the inner width is the limit.
        const int gw =
            inner > 0 ? kaSaturateToInt(std::min<long long>(static_cast<long long>(gutterWidth) + padding.left, inner))
                      : 0;
        const int gh = kaSaturateToInt(std::max(0LL, static_cast<long long>(height) - 2LL * border));
        if (gw > 0) {
            // Half the shorter side is the largest radius that still fits the box.
            const int m = std::min(gw, gh) / 2;
            const int radius = std::max(0, theme_.borderRadius);
            const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
            int frameRadius = radius;
            if (StyleSheet* sheet = getToolSheet()) {
                KaColor c;
                int bw = 1;
                resolveBorder(sheet, c, bw, frameRadius);
            }
            // The ground lies inside the border, so its radius is the frame's less the border
            // width: 6 with a border of 1 becomes 5. The right corners stay square, as they meet
            // the text area.
            const int tl = std::clamp((s.hasTopLeftRadius ? s.topLeftRadius : frameRadius) - border, 0, m);
            const int bl = std::clamp((s.hasBottomLeftRadius ? s.bottomLeftRadius : frameRadius) - border, 0, m);
            const KaRect box{border, border, gw, gh};
            if (tl == 0 && bl == 0)
                painter->fillRect(box, theme_.gutterBackground, theme_.gutterBackground, 0);
            else
                painter->fillRoundedRect(box, tl, 0, 0, bl, theme_.gutterBackground, theme_.gutterBackground, 0);
            painter->drawLine(box.x + box.width - 1, box.y, box.x + box.width - 1,
                              kaSaturateToInt(static_cast<long long>(box.y) + box.height), theme_.gutterSeparator, 1);
        }
    }

    // Keeps rows, scrolled text and caret inside the text area. It is popped before the gutter is
    // painted, which lies outside this rectangle and sets a clip of its own.
    painter->pushClipRect({layout.textX, layout.textY, layout.viewportWidth, layout.viewportHeight});
    const int rows = visibleLineCount_();
    const int perPage = rowsPerPage_(layout);
    context.first = std::max(0, firstVisibleRow());
    // One row more than a full page, so that a row cut by the bottom edge is painted too. From row
    // 10 of 100 with 20 to a page, end is 31 and lastPainted 30. With no rows lastPainted is below
    // first and the gutter loop does not run.
    const long long end = std::min<long long>(rows, static_cast<long long>(context.first) + perPage + 1);
    context.lastPainted = kaSaturateToInt(end - 1);
    context.cursorLine = cursorDisplayLine_();
    if (hoveredFoldLine_ >= 0) {
        const int index = foldRegionIndexForStartLine_(hoveredFoldLine_);
        // A collapsed region gets no band, so the index stays -1 for it.
        if (index >= 0 && !foldRegions_[static_cast<std::size_t>(index)].collapsed)
            context.hoveredRegion = index;
    }
    for (int row = context.first; row < end; ++row) {
        const int line = documentLineForVisibleRow_(row);
        const KaRect box{
            layout.textX,
            kaSaturateToInt(layout.textY + static_cast<long long>(row - context.first) * context.lineHeight),
            layout.viewportWidth, context.lineHeight};
        paintRowBackground_(painter, context, line, box);
        const int textEnd = drawLineText_(painter, box, line, context.text);
        const int index = foldRegionIndexForStartLine_(line);
        if (index >= 0 && foldRegions_[static_cast<std::size_t>(index)].collapsed) {
            // Room for the three dots at the editor's character width, used below to keep them and
            // the line after them apart.
            const long long m = 3LL * charWidth_;
            const long long right = static_cast<long long>(box.x) + box.width;
            long long x = static_cast<long long>(textEnd) + 8;
            // The dots stand 8 pixels after the text and at least 12 from the left. The limit on
            // the right is applied last, so it wins in a narrow view. With a box at 50 that is 400
            // wide, text ending at 130 and cells of 8, x is 138 and the line after the dots runs
            // from 170 to 442.
            x = std::max<long long>(x, box.x + 12LL);
            x = std::min<long long>(x, right - m - 12);
            painter->drawText({kaSaturateToInt(x), box.y, kaSaturateToInt(m + 4), box.height}, "...",
                              flags(kLeftAligned), theme_.lineNumber, font_);
            if (x + m + 8 < right - 8) {
                const int mid = kaSaturateToInt(box.y + static_cast<long long>(box.height) / 2);
                painter->drawLine(kaSaturateToInt(x + m + 8), mid, kaSaturateToInt(right - 8), mid,
                                  theme_.gutterSeparator, 1);
            }
        }
    }
    // Shown while the text is empty and the editor lacks focus, so it does not share the first row
    // with the caret.
    if (pieceTable().length() == 0 && !placeholderText().empty() && !getFocus())
        painter->drawText({layout.textX, layout.textY, layout.viewportWidth, context.lineHeight}, placeholderText(),
                          flags(kLeftAligned), theme_.placeholderText, font_);
    // Drawn after the rows, or their fills would cover it, and still inside the text clip. It is 4
    // pixels shorter than its rectangle at top and bottom.
    if (getFocus() && caretPhase()) {
        const KaRect caret = cursorRect();
        painter->drawLine(caret.x, caret.y + 4, caret.x, caret.y + caret.height - 4, context.text, 1);
    }
    painter->popClipRect();
    if (lineNumbersVisible_ && context.gutter.height > 0)
        paintGutter_(painter, context);
    // Children come after the editor's own drawing so that they lie on top of it, and finalize
    // follows once nothing more is drawn.
    paintChildren(event);
    painter->finalize();
}
