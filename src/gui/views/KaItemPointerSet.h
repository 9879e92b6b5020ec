#pragma once

#include <cstddef>
#include <vector>

// A set of item addresses in one flat table (open addressing, linear probing), for a
// model that must tell whether an index's pointer still names one of its items before
// following it: filling it row by row costs a few allocations, not one per item. Items
// leave only all at once, so there is no erase.
class KaItemPointerSet {
public:
    // Null is never an item: it is neither inserted nor contained.
    bool contains(const void* item) const;
    // Whether the item was not there yet.
    bool insert(const void* item);
    void clear();
    std::size_t size() const { return size_; }

private:
    std::size_t slotOf_(const void* item) const;
    void grow_();

    // Null marks a free slot; the size is a power of two, at most half used.
    std::vector<const void*> slots_;
    std::size_t size_ = 0;
};
