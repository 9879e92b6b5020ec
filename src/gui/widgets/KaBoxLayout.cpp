/*
 * Arranges widgets and stretches in one row or column, working out both the size the layout asks
 * for and the rectangle each item gets. A placement pass copies the live entries into records,
 * shrinks them when room is short or hands out what is left over, and then sets the geometries.
 * The size hints are computed straight from the entries with the same rule for lengths; they add
 * the margins, while the pass uses its rectangle whole. Sums are kept as long long and saturated
 * to int only when a result is handed on. Entries that are no longer live stay in the list but are
 * skipped by both paths.
 */
#include "gui/widgets/KaBoxLayout.h"
#include "core/types/KaSaturate.h"

#include "gui/widgets/KaLayoutDetail.h"
#include "gui/widgets/KaSpacerItem.h"
#include "gui/widgets/KaWidgetItem.h"

#include <algorithm>
#include <cstdint>

namespace {
long long nonNegative(long long value) {
    return std::max<long long>(0, value);
}
} // namespace

// The layout owns the items that insertWidget and addStretch create with new, so they are deleted
// here; this loop does not delete the widgets behind them.
KaBoxLayout::~KaBoxLayout() {
    for (Item& entry : entries_)
        delete entry.item;
    entries_.clear();
}

// Decides whether an entry counts in hints and passes. The spacer test comes first because a
// spacer needs no widget; any other item drops out when its widget is null, or is the layout's own
// widget or an ancestor of it.
bool KaBoxLayout::isLive_(const Item& entry) const {
    if (entry.item == nullptr)
        return false;
    if (entry.item->spacerItem() != nullptr)
        return true;
    KaWidgetInterface* widget = entry.item->widget();
    return widget != nullptr && !isOwnWidgetOrAncestor_(widget);
}

bool KaBoxLayout::manages_(KaWidgetInterface* widget) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [widget](const Item& entry) { return entry.item && entry.item->widget() == widget; });
}

// A widget that already has an entry is refused, so repeated calls neither duplicate nor move it.
// A negative stretch is stored as 0, while fixedLength is kept as given because only values above
// 0 are treated as fixed.
void KaBoxLayout::insertWidget(int index, KaWidgetInterface* widget, int stretch, int fixedLength) {
    if (widget == nullptr || manages_(widget) || !mayManage_(widget))
        return;
    adoptIntoParentWidget_(widget);
    const int count = static_cast<int>(entries_.size());
    // An index outside the list goes to the nearest end: with 3 entries, -1 inserts at the front
    // and 9 appends.
    const int at = std::clamp(index, 0, count);
    entries_.insert(entries_.begin() + at, Item{new KaWidgetItem(widget), std::max(0, stretch), fixedLength});
    markDirtyAndUpdate_();
}

// The spacer has no size and stretch 0, and grows only through its Expanding policy along the
// axis. It therefore gets leftover room only while no live entry has a positive stretch, since
// shareLeftover_ looks at policies only in that case.
void KaBoxLayout::addStretch() {
    using namespace KaSizePolicy;
    auto* spacer =
        horizontal_() ? new KaSpacerItem(0, 0, Expanding, Minimum) : new KaSpacerItem(0, 0, Minimum, Expanding);
    entries_.push_back(Item{spacer, 0, -1});
    markDirtyAndUpdate_();
}

void KaBoxLayout::forEachManagedWidget(const std::function<void(KaWidgetInterface*)>& function) const {
    if (!function)
        return;
    for (const Item& entry : entries_) {
        if (entry.item == nullptr)
            continue;
        if (KaWidgetInterface* widget = entry.item->widget())
            function(widget);
    }
}

KaSize KaBoxLayout::layoutSizeHint_(bool minimum) const {
    if (entries_.empty())
        return marginsSize_();
    const bool horizontal = horizontal_();
    auto along = [horizontal](const KaSize& size) { return horizontal ? size.width : size.height; };
    auto across = [horizontal](const KaSize& size) { return horizontal ? size.height : size.width; };
    long long sumAlong = 0;
    long long maxAcross = 0;
    long long counted = 0;
    for (const Item& entry : entries_) {
        if (!isLive_(entry))
            continue;
        // The minimum never reads the hint.
        const KaSize hint = minimum ? KaSize{} : entry.item->sizeHint();
        const KaSize least = entry.item->minimumSize();
        long long length = 0;
        // A fixed length replaces the hint but gives way to a larger minimum: a fixed 80 with a
        // minimum of 95 counts as 95.
        if (entry.fixedLength > 0)
            length = std::max<long long>(entry.fixedLength, nonNegative(along(least)));
        else if (minimum)
            length = nonNegative(along(least));
        else
            length = std::max(nonNegative(along(hint)), nonNegative(along(least)));
        const long long breadth = minimum ? nonNegative(across(least)) : nonNegative(across(hint));
        sumAlong += length;
        maxAcross = std::max(maxAcross, breadth);
        ++counted;
    }
    // Gaps lie between live items only: three of them with spacing 6 add 12, a single one adds
    // nothing.
    if (counted > 1)
        sumAlong += (counted - 1) * static_cast<long long>(spacing());
    const long long alongMargins = horizontal ? static_cast<long long>(marginLeft()) + marginRight()
                                              : static_cast<long long>(marginTop()) + marginBottom();
    const long long acrossMargins = horizontal ? static_cast<long long>(marginTop()) + marginBottom()
                                               : static_cast<long long>(marginLeft()) + marginRight();
    const int alongSize = kaSaturateToInt(sumAlong + alongMargins);
    const int acrossSize = kaSaturateToInt(maxAcross + acrossMargins);
    return horizontal ? KaSize{alongSize, acrossSize} : KaSize{acrossSize, alongSize};
}

void KaBoxLayout::collectPass_(std::vector<PassEntry_>& pass, bool horizontal) const {
    // Items whose widget was deleted take no room and no spacing.
    pass.clear();
    for (const Item& entry : entries_) {
        if (!isLive_(entry))
            continue;
        PassEntry_ record;
        record.item = entry.item;
        record.stretch = entry.stretch;
        record.spacer = entry.item->spacerItem() != nullptr;
        const auto policy = KaLayoutDetail::ownItemSizePolicy_(entry.item);
        record.alongPolicy = horizontal ? policy.first : policy.second;
        record.acrossPolicy = horizontal ? policy.second : policy.first;
        const KaSize hint = entry.item->sizeHint();
        const KaSize least = entry.item->minimumSize();
        // From here on width means along and height means across, so a vertical layout swaps the
        // two.
        const KaSize alongAcrossHint = horizontal ? hint : KaSize{hint.height, hint.width};
        const KaSize alongAcrossLeast = horizontal ? least : KaSize{least.height, least.width};
        if (entry.fixedLength > 0) {
            // With minimum equal to size the record has no slack, so fitToAvailable_ cannot
            // shorten it.
            record.minimum = record.size = std::max<long long>(entry.fixedLength, nonNegative(alongAcrossLeast.width));
        } else {
            record.minimum = nonNegative(alongAcrossLeast.width);
            record.size = std::max(record.minimum, nonNegative(alongAcrossHint.width));
        }
        record.leastAcross = nonNegative(alongAcrossLeast.height);
        record.preferredAcross = std::max(record.leastAcross, nonNegative(alongAcrossHint.height));
        pass.push_back(record);
    }
}

void KaBoxLayout::applyBoxLayout_(const KaRect& rect) {
    // Taken out for the pass: a handler run by a placement may start a pass of this layout
    // again (or delete it), and the list being walked must stay where it is.
    std::vector<PassEntry_> pass = std::move(pass_);
    const bool horizontal = horizontal_();
    const int gap = spacing();
    collectPass_(pass, horizontal);
    const long long n = static_cast<long long>(pass.size());
    if (n > 0) {
        // The gaps are taken off first: a width of 300 with three items and spacing 10 leaves 280
        // to divide.
        const long long available =
            nonNegative(static_cast<long long>(horizontal ? rect.width : rect.height) - nonNegative(n - 1) * gap);
        fitToAvailable_(pass, available);
        long long used = 0;
        for (const PassEntry_& record : pass)
            used += record.size;
        if (available - used > 0)
            shareLeftover_(pass, available - used);
        // Read before any placement, because the serial cannot be fetched from a layout that a
        // handler has deleted. Only if the layout is still live may the buffer go back into pass_.
        const std::uint64_t serial = this->serial();
        placeItems_(pass, rect, horizontal, gap);
        if (!isLive(this, serial))
            return;
    }
    pass_ = std::move(pass);
}

// Shrinks the records only as far as their minimums. If even the minimums do not fit, each item
// gets its minimum and the row runs past the rectangle; if the preferred sizes fit, nothing
// changes.
void KaBoxLayout::fitToAvailable_(std::vector<PassEntry_>& pass, long long available) {
    long long sumMinimums = 0;
    long long sumHints = 0;
    long long slackTotal = 0;
    for (const PassEntry_& record : pass) {
        sumMinimums += record.minimum;
        sumHints += record.size;
        slackTotal += nonNegative(record.size - record.minimum);
    }
    if (sumMinimums > available) {
        for (PassEntry_& record : pass)
            record.size = record.minimum;
        return;
    }
    if (sumHints <= available)
        return;
    long long deficit = sumHints - available;
    for (PassEntry_& record : pass) {
        const long long slack = nonNegative(record.size - record.minimum);
        if (deficit <= 0 || slackTotal <= 0 || slack <= 0)
            continue;
        // Each record gives up a part of the deficit in proportion to its slack, and the last one
        // with slack takes the exact rest, so rounding loses nothing. Sizes 100 and 60 with
        // minimums 40 and 30 in 100: the deficit is 60 and the slack 90, so the first loses 60 *
        // 60 / 90 = 40 and the second the remaining 20, giving 60 and 40.
        const long long cut = slack == slackTotal ? deficit : deficit * slack / slackTotal;
        deficit -= cut;
        record.size = std::max(record.size - cut, record.minimum);
        slackTotal -= slack;
    }
}

// Any positive stretch makes stretch the sole criterion, and records with stretch 0 then keep
// their size. Stretches 1 and 2 sharing 100 get 33 and 67, because the last receiver takes all
// that remains.
void KaBoxLayout::shareLeftover_(std::vector<PassEntry_>& pass, long long leftover) {
    long long stretchTotal = 0;
    for (const PassEntry_& record : pass)
        stretchTotal += record.stretch;
    if (stretchTotal <= 0) {
        shareLeftoverEqually_(pass, leftover);
        return;
    }
    for (PassEntry_& record : pass) {
        const long long stretch = record.stretch;
        if (leftover <= 0 || stretchTotal <= 0 || stretch <= 0)
            continue;
        const long long share = stretch == stretchTotal ? leftover : leftover * stretch / stretchTotal;
        record.size += share;
        leftover -= share;
        stretchTotal -= stretch;
    }
}

void KaBoxLayout::shareLeftoverEqually_(std::vector<PassEntry_>& pass, long long leftover) {
    // Receivers by eagerness: expanding spacers, expanding widgets, growable spacers, growable widgets.
    auto inGroup = [](const PassEntry_& record, int group) {
        if (record.spacer != (group % 2 == 0))
            return false;
        return group < 2 ? KaSizePolicy::expands(record.alongPolicy) : KaSizePolicy::grows(record.alongPolicy);
    };
    // The first group with a member takes everything and later groups get nothing. If all four are
    // empty, the room stays unused after the last item.
    for (int group = 0; group < 4; ++group) {
        long long k = 0;
        for (const PassEntry_& record : pass)
            k += inGroup(record, group) ? 1 : 0;
        if (k == 0)
            continue;
        long long j = 0;
        for (PassEntry_& record : pass) {
            if (!inGroup(record, group))
                continue;
            // The remainder goes one unit each to the first receivers: 11 among three gives 4, 4
            // and 3.
            record.size += leftover / k + (j < leftover % k ? 1 : 0);
            ++j;
        }
        return;
    }
}

void KaBoxLayout::placeItems_(const std::vector<PassEntry_>& pass, const KaRect& rect, bool horizontal, int spacing) {
    long long pos = horizontal ? rect.x : rect.y;
    const long long rectAcross = horizontal ? rect.height : rect.width;
    const long long span = nonNegative(rectAcross);
    for (const PassEntry_& record : pass) {
        const long long least = record.leastAcross;
        // An item that grows fills the breadth; another keeps its preferred breadth, cut to the
        // rectangle. Neither goes below its minimum, even if it then sticks out.
        const long long across = KaSizePolicy::grows(record.acrossPolicy)
                                     ? std::max(span, least)
                                     : std::max(least, std::min(span, record.preferredAcross));
        const long long room = rectAcross - across;
        // Centres the item across the axis: breadth 50 with an item of 20 gives offset 15. When
        // the item is too broad, room is negative and it starts at the near edge.
        const long long offset = room >= 2 ? room / 2 : 0;
        const int size = kaSaturateToInt(record.size);
        const int at = kaSaturateToInt(pos);
        const int acrossSize = kaSaturateToInt(across);
        if (horizontal)
            record.item->setGeometry({at, kaSaturateToInt(rect.y + offset), size, acrossSize});
        else
            record.item->setGeometry({kaSaturateToInt(rect.x + offset), at, acrossSize, size});
        pos += record.size + spacing;
    }
}
