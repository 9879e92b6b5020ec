#pragma once

#include <utility>
#include <vector>

// The framework's name for a plain standard vector.
template <typename T>
class KaVector : public std::vector<T> {
public:
    using std::vector<T>::vector;

    KaVector() = default;
    KaVector(const std::vector<T>& other) : std::vector<T>(other) {}
    KaVector(std::vector<T>&& other) noexcept : std::vector<T>(std::move(other)) {}
};
