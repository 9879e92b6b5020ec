#pragma once

#include "core/types/KaJsonArena.h"
#include "core/types/KaJsonValue.h"

#include <cstddef>
#include <vector>

// JSON array: values in order, indexed from 0. Indexing checks its bounds.
//
// The elements of a parsed array lie in its document's arena; moving such an
// array moves its elements one by one into a block of the target's own.
class KaJsonArray : public std::vector<KaJsonValue, kajson::ArenaAllocator<KaJsonValue>> {
public:
    using Base = std::vector<KaJsonValue, kajson::ArenaAllocator<KaJsonValue>>;
    using Base::Base;

    KaJsonArray() = default;
    KaJsonArray(const KaJsonArray& other) = default;
    KaJsonArray(KaJsonArray&& other) : Base(std::move(other), allocator_type()) { other.clear(); }
    KaJsonArray& operator=(const KaJsonArray& other) = default;
    KaJsonArray& operator=(KaJsonArray&& other) {
        if (this != &other) {
            Base::operator=(std::move(other));
            other.clear();
        }
        return *this;
    }
    // Arrays in different storage exchange their elements one by one.
    void swap(KaJsonArray& other) {
        if (get_allocator() == other.get_allocator()) {
            Base::swap(other);
            return;
        }
        KaJsonArray taken(std::move(other));
        other = std::move(*this);
        *this = std::move(taken);
    }
    friend void swap(KaJsonArray& left, KaJsonArray& right) { left.swap(right); }

    // Throws std::out_of_range("Index out of bounds") at or past the end.
    const KaJsonValue& operator[](std::size_t index) const;
    KaJsonValue& operator[](std::size_t index);
};
