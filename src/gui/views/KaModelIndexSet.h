#pragma once

#include "gui/views/KaModelIndex.h"

#include <cstddef>
#include <vector>

// A set of model indexes in one flat table (open addressing, linear probing): filling it
// with a whole model's rows costs a few allocations, not one per index.
class KaModelIndexSet {
public:
    bool contains(const KaModelIndex& index) const;
    // Whether the index was not there yet.
    bool insert(const KaModelIndex& index);
    // Whether the index was there.
    bool erase(const KaModelIndex& index);
    void clear();
    // Room for count indexes without growing.
    void reserve(std::size_t count);
    // Empties the set and makes room for count indexes, reusing the table when it fits.
    void clearFor(std::size_t count);
    std::size_t size() const { return size_; }

private:
    struct Slot {
        KaModelIndex index;
        bool used = false;
    };

    std::size_t slotOf_(const KaModelIndex& index) const;
    void grow_(std::size_t capacity);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};
