#include "gui/widgets/KaBoxLayout.h"
#include "core/types/KaSaturate.h"

#include "gui/widgets/KaLayoutDetail.h"
#include "gui/widgets/KaSpacerItem.h"
#include "gui/widgets/KaWidgetItem.h"

#include <algorithm>

namespace {
long long nonNegative(long long value) {
    return std::max<long long>(0, value);
}
} // namespace

KaBoxLayout::~KaBoxLayout() {
    for (Item& entry : entries_)
        delete entry.item;
    entries_.clear();
}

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

void KaBoxLayout::insertWidget(int index, KaWidgetInterface* widget, int stretch, int fixedLength) {
    if (widget == nullptr || manages_(widget) || !mayManage_(widget))
        return;
    adoptIntoParentWidget_(widget);
    const int count = static_cast<int>(entries_.size());
    const int at = std::clamp(index, 0, count);
    entries_.insert(entries_.begin() + at, Item{new KaWidgetItem(widget), std::max(0, stretch), fixedLength});
    markDirtyAndUpdate_();
}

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
    long long sumAlong = 0;
    long long maxAcross = 0;
    long long counted = 0;
    for (const Item& entry : entries_) {
        if (!isLive_(entry))
            continue;
        const KaSize hint = entry.item->sizeHint();
        const KaSize least = entry.item->minimumSize();
        long long along = 0;
        if (entry.fixedLength > 0)
            along = entry.fixedLength;
        else if (minimum)
            along = nonNegative(along_(least));
        else
            along = std::max(nonNegative(along_(hint)), nonNegative(along_(least)));
        const long long across = minimum ? nonNegative(across_(least)) : nonNegative(across_(hint));
        sumAlong += along;
        maxAcross = std::max(maxAcross, across);
        ++counted;
    }
    if (counted > 1)
        sumAlong += (counted - 1) * static_cast<long long>(spacing());
    const long long alongMargins = horizontal_() ? static_cast<long long>(marginLeft()) + marginRight()
                                                 : static_cast<long long>(marginTop()) + marginBottom();
    const long long acrossMargins = horizontal_() ? static_cast<long long>(marginTop()) + marginBottom()
                                                  : static_cast<long long>(marginLeft()) + marginRight();
    const int along = kaSaturateToInt(sumAlong + alongMargins);
    const int across = kaSaturateToInt(maxAcross + acrossMargins);
    return horizontal_() ? KaSize{along, across} : KaSize{across, along};
}

void KaBoxLayout::applyBoxLayout_(const KaRect& rect) {
    // Items whose widget was deleted take no room and no spacing.
    std::vector<Item> live;
    for (const Item& entry : entries_) {
        if (isLive_(entry))
            live.push_back(entry);
    }
    const long long n = static_cast<long long>(live.size());
    if (n == 0)
        return;
    const long long available =
        nonNegative(static_cast<long long>(along_({rect.width, rect.height})) - nonNegative(n - 1) * spacing());
    std::vector<long long> sizes(live.size(), 0);
    std::vector<long long> minimums(live.size(), 0);
    for (std::size_t i = 0; i < live.size(); ++i) {
        const Item& entry = live[i];
        if (entry.fixedLength > 0) {
            minimums[i] = sizes[i] = entry.fixedLength;
            continue;
        }
        minimums[i] = nonNegative(along_(entry.item->minimumSize()));
        sizes[i] = std::max(minimums[i], nonNegative(along_(entry.item->sizeHint())));
    }
    fitToAvailable_(sizes, minimums, available);
    long long used = 0;
    for (long long size : sizes)
        used += size;
    if (available - used > 0)
        shareLeftover_(live, sizes, available - used);
    placeItems_(live, rect, sizes);
}

void KaBoxLayout::fitToAvailable_(std::vector<long long>& sizes, const std::vector<long long>& minimums,
                                  long long available) const {
    long long sumMinimums = 0;
    long long sumHints = 0;
    long long slackTotal = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        sumMinimums += minimums[i];
        sumHints += sizes[i];
        slackTotal += nonNegative(sizes[i] - minimums[i]);
    }
    if (sumMinimums > available) {
        sizes = minimums;
        return;
    }
    if (sumHints <= available)
        return;
    long long deficit = sumHints - available;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const long long slack = nonNegative(sizes[i] - minimums[i]);
        if (deficit <= 0 || slackTotal <= 0 || slack <= 0)
            continue;
        const long long cut = slack == slackTotal ? deficit : deficit * slack / slackTotal;
        deficit -= cut;
        sizes[i] = std::max(sizes[i] - cut, minimums[i]);
        slackTotal -= slack;
    }
}

void KaBoxLayout::shareLeftover_(const std::vector<Item>& live, std::vector<long long>& sizes,
                                 long long leftover) const {
    long long stretchTotal = 0;
    for (const Item& entry : live)
        stretchTotal += entry.stretch;
    if (stretchTotal <= 0) {
        shareLeftoverEqually_(live, sizes, leftover);
        return;
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const long long stretch = live[i].stretch;
        if (leftover <= 0 || stretchTotal <= 0 || stretch <= 0)
            continue;
        const long long share = stretch == stretchTotal ? leftover : leftover * stretch / stretchTotal;
        sizes[i] += share;
        leftover -= share;
        stretchTotal -= stretch;
    }
}

void KaBoxLayout::shareLeftoverEqually_(const std::vector<Item>& live, std::vector<long long>& sizes,
                                        long long leftover) const {
    // Receivers by eagerness: expanding spacers, expanding widgets, growable spacers, growable widgets.
    std::vector<std::size_t> groups[4];
    for (std::size_t i = 0; i < live.size(); ++i) {
        KaLayoutItem* item = live[i].item;
        const bool spacer = item->spacerItem() != nullptr;
        const auto pair = KaLayoutDetail::itemSizePolicy_(item);
        const int policy = horizontal_() ? pair.first : pair.second;
        if (KaSizePolicy::expands(policy))
            groups[spacer ? 0 : 1].push_back(i);
        if (KaSizePolicy::grows(policy))
            groups[spacer ? 2 : 3].push_back(i);
    }
    for (const auto& group : groups) {
        if (group.empty())
            continue;
        const long long k = static_cast<long long>(group.size());
        for (long long j = 0; j < k; ++j)
            sizes[group[j]] += leftover / k + (j < leftover % k ? 1 : 0);
        return;
    }
}

void KaBoxLayout::placeItems_(const std::vector<Item>& live, const KaRect& rect,
                              const std::vector<long long>& sizes) const {
    long long pos = horizontal_() ? rect.x : rect.y;
    const long long rectAcross = horizontal_() ? rect.height : rect.width;
    for (std::size_t i = 0; i < live.size(); ++i) {
        KaLayoutItem* item = live[i].item;
        const long long span = nonNegative(rectAcross);
        const long long least = nonNegative(across_(item->minimumSize()));
        const long long preferred = std::max(least, nonNegative(across_(item->sizeHint())));
        const auto pair = KaLayoutDetail::itemSizePolicy_(item);
        const int policy = horizontal_() ? pair.second : pair.first;
        const long long across =
            KaSizePolicy::grows(policy) ? std::max(span, least) : std::max(least, std::min(span, preferred));
        const long long room = rectAcross - across;
        const long long offset = room >= 2 ? room / 2 : 0;
        const int size = kaSaturateToInt(sizes[i]);
        const int at = kaSaturateToInt(pos);
        const int acrossSize = kaSaturateToInt(across);
        if (horizontal_())
            item->setGeometry({at, kaSaturateToInt(rect.y + offset), size, acrossSize});
        else
            item->setGeometry({kaSaturateToInt(rect.x + offset), at, acrossSize, size});
        pos += sizes[i] + spacing();
    }
}
