#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

// Sequence over the standard vector that rejects bad indexes on removal and insertion.
template <typename T>
class KaList : public std::vector<T> {
public:
    using std::vector<T>::vector;
    // The iterator forms stay available beside the index form below; an index is
    // never taken for an iterator, since iterators do not convert from integers.
    using std::vector<T>::insert;

    KaList() = default;
    KaList(const std::vector<T>& other) : std::vector<T>(other) {}
    KaList(std::vector<T>&& other) noexcept : std::vector<T>(std::move(other)) {}

    // Removes the element at the index; throws std::out_of_range and leaves the list unchanged when there is none.
    void removeAt(std::uint64_t index) {
        if (index >= this->size())
            throw std::out_of_range("Index out of range");
        this->erase(this->begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Inserts before the position (appends at the size); throws std::out_of_range and leaves the list
    // unchanged past the size.
    void insert(std::uint64_t position, T value) {
        if (position > this->size())
            throw std::out_of_range("Index out of range");
        this->emplace(this->begin() + static_cast<std::ptrdiff_t>(position), std::move(value));
    }

    void append(T value) { this->push_back(std::move(value)); }

    bool contains(const T& value) const { return std::find(this->begin(), this->end(), value) != this->end(); }
};
