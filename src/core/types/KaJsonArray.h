#pragma once

#include "core/types/KaJsonValue.h"

#include <cstddef>
#include <vector>

// JSON array: values in order, indexed from 0. Indexing checks its bounds.
class KaJsonArray : public std::vector<KaJsonValue> {
public:
    using std::vector<KaJsonValue>::vector;

    // Throws std::out_of_range("Index out of bounds") at or past the end.
    const KaJsonValue& operator[](std::size_t index) const;
    KaJsonValue& operator[](std::size_t index);
};
