#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

// Sequence over the standard vector that rejects bad indexes on removal and insertion.
template <typename T>
class KaList : public std::vector<T> {
public:
    using std::vector<T>::vector;
    using std::vector<T>::insert;

    void removeAt(std::uint64_t index) {
        if (index >= this->size())
            throw std::out_of_range("Index out of range");
        this->erase(this->begin() + static_cast<std::ptrdiff_t>(index));
    }

    void insert(std::uint64_t position, T value) {
        if (position > this->size())
            throw std::out_of_range("Index out of range");
        this->emplace(this->begin() + static_cast<std::ptrdiff_t>(position), std::move(value));
    }
};
