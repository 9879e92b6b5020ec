#include "gui/views/KaItemPointerSet.h"

#include <cstdint>
#include <utility>

namespace {

constexpr std::size_t kMinCapacity = 64;

// Allocations are aligned, so the low bits say little; a multiplicative mix spreads the
// rest over the bits the table uses.
std::size_t mixed(const void* item) {
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(item));
    h ^= h >> 29;
    h *= 0x9e3779b97f4a7c15ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

} // namespace

// The slot holding the item, or the free slot where it would go.
std::size_t KaItemPointerSet::slotOf_(const void* item) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = mixed(item) & mask;
    while (slots_[slot] != nullptr && slots_[slot] != item)
        slot = (slot + 1) & mask;
    return slot;
}

bool KaItemPointerSet::contains(const void* item) const {
    return item != nullptr && size_ != 0 && slots_[slotOf_(item)] != nullptr;
}

bool KaItemPointerSet::insert(const void* item) {
    if (item == nullptr)
        return false;
    if (2 * (size_ + 1) > slots_.size())
        grow_();
    const void*& slot = slots_[slotOf_(item)];
    if (slot != nullptr)
        return false;
    slot = item;
    ++size_;
    return true;
}

void KaItemPointerSet::clear() {
    std::vector<const void*>().swap(slots_);
    size_ = 0;
}

void KaItemPointerSet::grow_() {
    const std::size_t capacity = slots_.empty() ? kMinCapacity : 2 * slots_.size();
    std::vector<const void*> old = std::exchange(slots_, std::vector<const void*>(capacity, nullptr));
    for (const void* item : old) {
        if (item != nullptr)
            slots_[slotOf_(item)] = item;
    }
}
