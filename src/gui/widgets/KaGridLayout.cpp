/*
 * Places widgets in a grid of rows and columns in which an item may span several tracks. A pass
 * copies the live entries with their hints, sizes the tracks from them, fits the tracks to the
 * rectangle, and then places each item within its cells. Track sizing runs in a fixed order: items
 * of one track first, then spanning items that still lack room, then the shrinking or growing to
 * the available length. The size hint follows the first two steps on its own and ignores stretches
 * and expanding policies. Live entries are kept from overlapping when they are added or moved, and
 * rows and columns exist only as far as live entries reach.
 */
#include "gui/widgets/KaGridLayout.h"
#include "core/types/KaSaturate.h"

#include "gui/widgets/KaLayoutDetail.h"
#include "gui/widgets/KaSizePolicy.h"
#include "gui/widgets/KaWidgetItem.h"

#include <algorithm>
#include <cstdint>

namespace {
long long nonNegative(long long value) {
    return std::max<long long>(0, value);
}

// Treats the ranges as half open, so neighbours do not collide: start 0 with span 2 and start 2
// with span 1 share no track. The sums are widened so that large values cannot overflow int.
bool rangesOverlap(int start, int span, int otherStart, int otherSpan) {
    return static_cast<long long>(start) < static_cast<long long>(otherStart) + otherSpan &&
           static_cast<long long>(otherStart) < static_cast<long long>(start) + span;
}

void toInts(const std::vector<long long>& values, std::vector<int>& result) {
    result.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        result[i] = kaSaturateToInt(values[i]);
}

// Each position is the running sum of the sizes and gaps before it: origin 10, sizes 40 and 60,
// spacing 5 give 10 and 55. The sum stays wide, so saturating one position does not distort the
// next.
void positionsFrom(int origin, const std::vector<int>& sizes, int spacing, std::vector<int>& positions) {
    positions.resize(sizes.size());
    long long pos = origin;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        positions[i] = kaSaturateToInt(pos);
        pos += static_cast<long long>(sizes[i]) + spacing;
    }
}

// The extent of a span of tracks, the gaps between them included.
long long spanExtent(const std::vector<int>& positions, const std::vector<int>& sizes, int start, int span) {
    long long extent = 0;
    const int count = static_cast<int>(sizes.size());
    for (int t = start; t < start + span && t < count; ++t) {
        extent += sizes[t];
        // The gap is derived from the positions, and a negative one counts as 0. Positions 0 and
        // 45 with sizes 40 and 60 give 40 + 5 + 60 = 105.
        if (t + 1 < start + span && t + 1 < count)
            extent += nonNegative(static_cast<long long>(positions[t + 1]) - positions[t] - sizes[t]);
    }
    return extent;
}

// A growing item fills its cell; another takes its hint, cut to the cell. The minimum wins over
// both: with least 20 and hint 60, a cell of 100 gives 60, a cell of 50 gives 50, and a cell of 10
// gives 20, which overflows the cell.
long long placedLength(int policy, long long cell, long long least, long long hint) {
    if (KaSizePolicy::grows(policy))
        return std::max(cell, least);
    return std::max(least, std::min(std::max(least, hint), cell));
}
} // namespace

// The items made in addWidget belong to the layout and are freed with it; the loop does not delete
// their widgets.
KaGridLayout::~KaGridLayout() {
    for (Entry& entry : entries_)
        delete entry.item;
    entries_.clear();
}

bool KaGridLayout::isLive_(const Entry& entry) const {
    if (entry.item == nullptr)
        return false;
    if (entry.item->spacerItem() != nullptr)
        return true;
    KaWidgetInterface* widget = entry.item->widget();
    return widget != nullptr && !isOwnWidgetOrAncestor_(widget);
}

KaGridLayout::Entry* KaGridLayout::entryFor_(KaWidgetInterface* widget) {
    for (Entry& entry : entries_) {
        if (entry.item != nullptr && entry.item->widget() == widget)
            return &entry;
    }
    return nullptr;
}

// Spans must cover at least one track and end within kMaxTracks. This bound lets the rest of the
// code add start and span as plain int and size its lists by the result.
bool KaGridLayout::validPlacement_(int row, int column, int rowSpan, int columnSpan) const {
    if (row < 0 || column < 0 || rowSpan < 1 || columnSpan < 1)
        return false;
    return static_cast<long long>(row) + rowSpan <= kMaxTracks &&
           static_cast<long long>(column) + columnSpan <= kMaxTracks;
}

// Entries that are not live do not block their cells, so these can be used again. Passing the
// entry being moved as self lets its new place overlap its old one; null compares against all live
// entries.
bool KaGridLayout::overlapsOther_(const Entry* self, int row, int column, int rowSpan, int columnSpan) const {
    for (const Entry& entry : entries_) {
        if (&entry == self || !isLive_(entry))
            continue;
        if (rangesOverlap(row, rowSpan, entry.row, entry.rowSpan) &&
            rangesOverlap(column, columnSpan, entry.column, entry.columnSpan))
            return true;
    }
    return false;
}

void KaGridLayout::addWidget(KaWidgetInterface* widget, int row, int column, int rowSpan, int columnSpan) {
    if (widget == nullptr || !mayManage_(widget))
        return;
    // A widget that is already managed is moved rather than added twice. If the new place is
    // invalid or taken, it keeps the old one.
    if (Entry* existing = entryFor_(widget)) {
        if (!validPlacement_(row, column, rowSpan, columnSpan) ||
            overlapsOther_(existing, row, column, rowSpan, columnSpan))
            return;
        existing->row = row;
        existing->column = column;
        existing->rowSpan = rowSpan;
        existing->columnSpan = columnSpan;
        markDirtyAndUpdate_();
        return;
    }
    adoptIntoParentWidget_(widget);
    if (!validPlacement_(row, column, rowSpan, columnSpan) || overlapsOther_(nullptr, row, column, rowSpan, columnSpan))
        return;
    entries_.push_back(Entry{new KaWidgetItem(widget), row, column, rowSpan, columnSpan});
    markDirtyAndUpdate_();
}

void KaGridLayout::setColumnStretch(int column, int stretch) {
    if (column < 0 || column >= kMaxTracks)
        return;
    // The list grows on demand, with 0 for the columns in between. A stretch may be set before its
    // column holds anything; measurePass_ reads only as many values as there are columns.
    if (static_cast<int>(columnStretches_.size()) < column + 1)
        columnStretches_.resize(static_cast<std::size_t>(column) + 1, 0);
    columnStretches_[column] = stretch;
    markDirtyAndUpdate_();
}

void KaGridLayout::setRowStretch(int row, int stretch) {
    if (row < 0 || row >= kMaxTracks)
        return;
    if (static_cast<int>(rowStretches_.size()) < row + 1)
        rowStretches_.resize(static_cast<std::size_t>(row) + 1, 0);
    rowStretches_[row] = stretch;
    markDirtyAndUpdate_();
}

void KaGridLayout::forEachManagedWidget(const std::function<void(KaWidgetInterface*)>& function) const {
    if (!function)
        return;
    for (const Entry& entry : entries_) {
        if (entry.item == nullptr)
            continue;
        if (KaWidgetInterface* widget = entry.item->widget())
            function(widget);
    }
}

// The count is the furthest end of a live entry: one at row 2 with span 2 makes four rows, even if
// rows 0 and 1 are empty.
void KaGridLayout::trackCounts_(int& rows, int& columns) const {
    rows = 0;
    columns = 0;
    for (const Entry& entry : entries_) {
        if (!isLive_(entry))
            continue;
        rows = std::max(rows, entry.row + entry.rowSpan);
        columns = std::max(columns, entry.column + entry.columnSpan);
    }
}

void KaGridLayout::collectPass_(std::vector<PassEntry_>& pass, int& rows, int& columns) const {
    pass.clear();
    rows = 0;
    columns = 0;
    for (const Entry& entry : entries_) {
        if (!isLive_(entry))
            continue;
        PassEntry_ record;
        // The entry is copied into the record, so the placement loop does not walk entries_, which
        // a handler could change meanwhile.
        record.entry = entry;
        record.hint = entry.item->sizeHint();
        record.least = entry.item->minimumSize();
        const auto policy = KaLayoutDetail::ownItemSizePolicy_(entry.item);
        record.horizontalPolicy = policy.first;
        record.verticalPolicy = policy.second;
        pass.push_back(record);
        rows = std::max(rows, entry.row + entry.rowSpan);
        columns = std::max(columns, entry.column + entry.columnSpan);
    }
}

// Measures with local buffers, leaving pass_, tracks_ and metrics_ alone, so it can be called
// without disturbing the state kept for applyLayout. It returns false for a grid with no live
// entry.
bool KaGridLayout::buildMetrics_(const KaRect& rect, GridMetrics* metrics) const {
    std::vector<PassEntry_> pass;
    int rows = 0;
    int columns = 0;
    collectPass_(pass, rows, columns);
    TrackScratch_ tracks;
    return measurePass_(rect, pass, rows, columns, tracks, metrics);
}

// Computes the tracks from the records alone and asks the items nothing. With no tracks or no
// metrics to fill it returns false before writing to either output.
bool KaGridLayout::measurePass_(const KaRect& rect, const std::vector<PassEntry_>& pass, int rows, int columns,
                                TrackScratch_& tracks, GridMetrics* metrics) const {
    if (metrics == nullptr || rows <= 0 || columns <= 0)
        return false;
    // assign keeps the lists' storage, so a pass of an unchanged grid allocates nothing.
    tracks.rowStretch.assign(rows, 0);
    tracks.columnStretch.assign(columns, 0);
    for (int r = 0; r < rows && r < static_cast<int>(rowStretches_.size()); ++r)
        tracks.rowStretch[r] = rowStretches_[r];
    for (int c = 0; c < columns && c < static_cast<int>(columnStretches_.size()); ++c)
        tracks.columnStretch[c] = columnStretches_[c];
    std::vector<long long>& heights = tracks.heights;
    std::vector<long long>& widths = tracks.widths;
    heights.assign(rows, 0);
    widths.assign(columns, 0);
    tracks.rowOccupied.assign(rows, false);
    tracks.rowExpanding.assign(rows, false);
    tracks.columnOccupied.assign(columns, false);
    tracks.columnExpanding.assign(columns, false);
    for (const PassEntry_& record : pass) {
        const Entry& entry = record.entry;
        const KaSize& hint = record.hint;
        const KaSize& least = record.least;
        // A spanning item marks each track it covers, so one expanding item can make several
        // tracks expanding.
        for (int r = entry.row; r < entry.row + entry.rowSpan && r < rows; ++r) {
            tracks.rowOccupied[r] = true;
            if (KaSizePolicy::expands(record.verticalPolicy))
                tracks.rowExpanding[r] = true;
        }
        for (int c = entry.column; c < entry.column + entry.columnSpan && c < columns; ++c) {
            tracks.columnOccupied[c] = true;
            if (KaSizePolicy::expands(record.horizontalPolicy))
                tracks.columnExpanding[c] = true;
        }
        // Only items within a single row set its height directly; a spanning item's height cannot
        // be assigned to one row and waits for the next loop.
        if (entry.rowSpan == 1)
            heights[entry.row] = std::max<long long>(heights[entry.row], std::max(least.height, hint.height));
        if (entry.columnSpan == 1)
            widths[entry.column] = std::max<long long>(widths[entry.column], std::max(least.width, hint.width));
    }
    // Runs after the loop above is complete, because a span's shortfall is measured against the
    // finished single-track sizes. The inner gaps already belong to the item: height 75 over two
    // rows with spacing 10 needs only 65 from the rows.
    for (const PassEntry_& record : pass) {
        const Entry& entry = record.entry;
        const KaSize& hint = record.hint;
        const KaSize& least = record.least;
        if (entry.rowSpan > 1)
            ensureSpanMinimum_(heights, tracks.rowExpanding, entry.row, entry.rowSpan,
                               nonNegative(std::max(least.height, hint.height) -
                                           static_cast<long long>(entry.rowSpan - 1) * verticalSpacing_));
        if (entry.columnSpan > 1)
            ensureSpanMinimum_(widths, tracks.columnExpanding, entry.column, entry.columnSpan,
                               nonNegative(std::max(least.width, hint.width) -
                                           static_cast<long long>(entry.columnSpan - 1) * horizontalSpacing_));
    }
    // Gaps are removed before the rows are fitted, and positionsFrom puts them back: height 210
    // with three rows and spacing 5 leaves 200 for the rows.
    distributeSizes_(nonNegative(rect.height - static_cast<long long>(rows - 1) * verticalSpacing_), heights,
                     tracks.rowStretch, tracks.rowOccupied, tracks.rowExpanding, rows);
    distributeSizes_(nonNegative(rect.width - static_cast<long long>(columns - 1) * horizontalSpacing_), widths,
                     tracks.columnStretch, tracks.columnOccupied, tracks.columnExpanding, columns);
    metrics->rowCount = rows;
    metrics->columnCount = columns;
    metrics->rect = rect;
    toInts(heights, metrics->rowHeights);
    toInts(widths, metrics->columnWidths);
    // Positions are built from the saturated int sizes, the same values that spanExtent later
    // reads with them.
    positionsFrom(rect.y, metrics->rowHeights, verticalSpacing_, metrics->rowPositions);
    positionsFrom(rect.x, metrics->columnWidths, horizontalSpacing_, metrics->columnPositions);
    return true;
}

// Raises the covered tracks until together they reach the required length; tracks that already
// suffice are left alone. Expanding tracks take the whole shortfall if the span has any, otherwise
// all covered tracks share it.
void KaGridLayout::ensureSpanMinimum_(std::vector<long long>& sizes, const std::vector<bool>& expanding, int start,
                                      int span, long long required) {
    if (required <= 0 || span <= 0)
        return;
    std::vector<std::size_t> covered;
    long long sum = 0;
    for (long long t = start; t < static_cast<long long>(start) + span; ++t) {
        if (t < 0 || t >= static_cast<long long>(sizes.size()))
            continue;
        covered.push_back(static_cast<std::size_t>(t));
        sum += sizes[t];
    }
    if (covered.empty() || sum >= required)
        return;
    std::vector<std::size_t> receivers;
    for (std::size_t t : covered) {
        if (expanding[t])
            receivers.push_back(t);
    }
    if (receivers.empty())
        receivers = covered;
    const long long deficit = required - sum;
    const long long k = static_cast<long long>(receivers.size());
    // The odd units go to the first receivers: sizes 30 and 20 with 65 required lack 15, which is
    // split 8 and 7 to give 38 and 27.
    for (long long j = 0; j < k; ++j)
        sizes[receivers[j]] += deficit / k + (j < deficit % k ? 1 : 0);
}

void KaGridLayout::distributeSizes_(long long available, std::vector<long long>& sizes,
                                    const std::vector<long long>& stretches, const std::vector<bool>& occupied,
                                    const std::vector<bool>& expanding, int count) {
    long long total = 0;
    for (int t = 0; t < count; ++t)
        total += sizes[t];
    // Too little room shrinks all tracks in proportion, without regard to item minimums;
    // placedLength then lets an item exceed its cell. Since total is above a non-negative number
    // here, the division by it is never by zero.
    if (nonNegative(available) < total) {
        long long newSum = 0;
        for (int t = 0; t < count; ++t) {
            sizes[t] = available * sizes[t] / total;
            newSum += sizes[t];
        }
        // Rounding down loses less than one unit per track, so one unit each to the first tracks
        // restores the sum. Sizes 50, 30 and 20 in 75 become 37, 22 and 15, and the missing unit
        // makes the first 38.
        for (int t = 0; t < count && t < available - newSum; ++t)
            sizes[t] += 1;
        return;
    }
    long long extra = available - total;
    long long stretchTotal = 0;
    for (int t = 0; t < count; ++t)
        stretchTotal += std::max<long long>(0, stretches[t]);
    // Stretch divides only the room beyond the sizes already reached, not the whole length, and
    // once any track has a positive stretch the expanding flags are ignored. Negative stretches
    // count as 0.
    if (stretchTotal > 0) {
        for (int t = 0; t < count; ++t) {
            const long long stretch = stretches[t];
            if (stretch <= 0 || extra <= 0 || stretchTotal <= 0)
                continue;
            // Each share is taken from what remains, and the last stretched track gets the exact
            // rest: 10 over three stretches of 1 gives 3, 3 and 4.
            const long long share = stretch == stretchTotal ? extra : extra * stretch / stretchTotal;
            sizes[t] += share;
            extra -= share;
            stretchTotal -= stretch;
        }
        return;
    }
    if (extra <= 0)
        return;
    std::vector<int> receivers;
    for (int t = 0; t < count; ++t) {
        if (occupied[t] && expanding[t])
            receivers.push_back(t);
    }
    // Without an expanding track k is 0, so the extra room stays empty after the last track.
    const long long k = static_cast<long long>(receivers.size());
    for (long long j = 0; j < k; ++j)
        sizes[receivers[j]] += extra / k + (j < extra % k ? 1 : 0);
}

void KaGridLayout::applyLayout(const KaRect& rect) {
    // Taken out for the pass: a handler run by a placement may start a pass of this layout
    // again (or delete it), and the lists being read must stay where they are.
    std::vector<PassEntry_> pass = std::move(pass_);
    GridMetrics metrics = std::move(metrics_);
    int rows = 0;
    int columns = 0;
    collectPass_(pass, rows, columns);
    // tracks_ can be used in place, unlike the other two buffers: measurePass_ is done with it
    // before the first setGeometry call can run a handler.
    if (measurePass_(rect, pass, rows, columns, tracks_, &metrics)) {
        // Taken while the layout certainly exists; after the loop it shows whether the members may
        // still be written.
        const std::uint64_t serial = this->serial();
        for (const PassEntry_& record : pass) {
            const Entry& entry = record.entry;
            const long long cellWidth =
                spanExtent(metrics.columnPositions, metrics.columnWidths, entry.column, entry.columnSpan);
            const long long cellHeight = spanExtent(metrics.rowPositions, metrics.rowHeights, entry.row, entry.rowSpan);
            const long long width =
                placedLength(record.horizontalPolicy, cellWidth, nonNegative(record.least.width), record.hint.width);
            const long long height =
                placedLength(record.verticalPolicy, cellHeight, nonNegative(record.least.height), record.hint.height);
            // Spare height is split so that the item sits in the middle of its cell: 50 with an
            // item of 20 gives offset 15. Spare width is not split, so a narrow item stays at the
            // left edge of its column.
            const long long room = cellHeight - height;
            const long long offset = room >= 2 ? room / 2 : 0;
            entry.item->setGeometry({metrics.columnPositions[entry.column],
                                     kaSaturateToInt(metrics.rowPositions[entry.row] + offset), kaSaturateToInt(width),
                                     kaSaturateToInt(height)});
        }
        if (!isLive(this, serial))
            return;
    }
    pass_ = std::move(pass);
    metrics_ = std::move(metrics);
}

// Sums the natural track sizes, the gaps and the margins. With no live entry only the margins
// remain.
KaSize KaGridLayout::layoutSizeHint_(bool minimum) const {
    int rows = 0;
    int columns = 0;
    trackCounts_(rows, columns);
    if (rows <= 0 || columns <= 0)
        return marginsSize_();
    std::vector<long long> heights(rows, 0);
    std::vector<long long> widths(columns, 0);
    auto valueOf = [minimum](int hint, int least) {
        return minimum ? nonNegative(least) : nonNegative(std::max(hint, least));
    };
    // The minimum never reads the hints.
    for (const Entry& entry : entries_) {
        if (!isLive_(entry))
            continue;
        const KaSize hint = minimum ? KaSize{} : entry.item->sizeHint();
        const KaSize least = entry.item->minimumSize();
        if (entry.rowSpan == 1)
            heights[entry.row] = std::max(heights[entry.row], valueOf(hint.height, least.height));
        if (entry.columnSpan == 1)
            widths[entry.column] = std::max(widths[entry.column], valueOf(hint.width, least.width));
    }
    // All flags are false, so ensureSpanMinimum_ spreads a shortfall evenly over the span here,
    // whereas a pass favours expanding tracks.
    const std::vector<bool> noRowPreference(rows, false);
    const std::vector<bool> noColumnPreference(columns, false);
    for (const Entry& entry : entries_) {
        if ((entry.rowSpan == 1 && entry.columnSpan == 1) || !isLive_(entry))
            continue;
        const KaSize hint = minimum ? KaSize{} : entry.item->sizeHint();
        const KaSize least = entry.item->minimumSize();
        if (entry.rowSpan > 1)
            ensureSpanMinimum_(heights, noRowPreference, entry.row, entry.rowSpan,
                               nonNegative(valueOf(hint.height, least.height) -
                                           static_cast<long long>(entry.rowSpan - 1) * verticalSpacing_));
        if (entry.columnSpan > 1)
            ensureSpanMinimum_(widths, noColumnPreference, entry.column, entry.columnSpan,
                               nonNegative(valueOf(hint.width, least.width) -
                                           static_cast<long long>(entry.columnSpan - 1) * horizontalSpacing_));
    }
    // Gaps are counted between all tracks up to the last one used, including those next to empty
    // tracks, just as measurePass_ does.
    long long width = static_cast<long long>(columns - 1) * horizontalSpacing_ + marginLeft() + marginRight();
    long long height = static_cast<long long>(rows - 1) * verticalSpacing_ + marginTop() + marginBottom();
    for (long long w : widths)
        width += w;
    for (long long h : heights)
        height += h;
    return {kaSaturateToInt(width), kaSaturateToInt(height)};
}
