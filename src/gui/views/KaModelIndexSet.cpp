#include "gui/views/KaModelIndexSet.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::size_t kMinCapacity = 16;

// A capacity (a power of two) that keeps the table at most half full.
std::size_t capacityFor(std::size_t count) {
    std::size_t capacity = kMinCapacity;
    while (capacity < 2 * count)
        capacity *= 2;
    return capacity;
}

// The index hash leaves the row in its high bits; the table indexes by the low ones.
std::size_t mixed(const KaModelIndex& index) {
    std::size_t h = KaModelIndexHash{}(index);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

constexpr std::size_t kKeptCapacity = 1024;

} // namespace

// The slot holding the index, or the free slot where it would go.
std::size_t KaModelIndexSet::slotOf_(const KaModelIndex& index) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = mixed(index) & mask;
    while (slots_[slot].used && !(slots_[slot].index == index))
        slot = (slot + 1) & mask;
    return slot;
}

bool KaModelIndexSet::contains(const KaModelIndex& index) const {
    return size_ != 0 && slots_[slotOf_(index)].used;
}

bool KaModelIndexSet::insert(const KaModelIndex& index) {
    if (2 * (size_ + 1) > slots_.size())
        grow_(capacityFor(size_ + 1));
    Slot& slot = slots_[slotOf_(index)];
    if (slot.used)
        return false;
    slot.index = index;
    slot.used = true;
    ++size_;
    return true;
}

bool KaModelIndexSet::erase(const KaModelIndex& index) {
    if (size_ == 0)
        return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slotOf_(index);
    if (!slots_[hole].used)
        return false;
    // Backward shift: pull later entries of the probe run into the hole, so every entry
    // stays reachable from its home slot without tombstones.
    for (std::size_t next = (hole + 1) & mask; slots_[next].used; next = (next + 1) & mask) {
        const std::size_t home = mixed(slots_[next].index) & mask;
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
}

void KaModelIndexSet::clear() {
    if (slots_.size() > kKeptCapacity)
        std::vector<Slot>().swap(slots_);
    else if (size_ != 0)
        std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
}

void KaModelIndexSet::clearFor(std::size_t count) {
    const std::size_t capacity = capacityFor(count);
    if (slots_.size() != capacity) {
        std::vector<Slot>(capacity).swap(slots_);
    } else if (size_ != 0) {
        std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    size_ = 0;
}

void KaModelIndexSet::reserve(std::size_t count) {
    if (2 * count > slots_.size())
        grow_(capacityFor(count));
}

void KaModelIndexSet::grow_(std::size_t capacity) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (const Slot& slot : old) {
        if (slot.used)
            slots_[slotOf_(slot.index)] = slot;
    }
}
