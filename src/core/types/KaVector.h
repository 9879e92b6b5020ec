#pragma once

#include <vector>

// The framework's name for a plain standard vector.
template <typename T>
class KaVector : public std::vector<T> {
public:
    using std::vector<T>::vector;
};
