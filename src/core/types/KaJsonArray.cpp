/*
 * Element access that checks the index against size() before touching storage, so an empty array
 * throws even for index 0.
 */
#include "core/types/KaJsonArray.h"

#include <stdexcept>

const KaJsonValue& KaJsonArray::operator[](std::size_t index) const {
    if (index >= size())
        throw std::out_of_range("Index out of bounds");
    return data()[index];
}

KaJsonValue& KaJsonArray::operator[](std::size_t index) {
    if (index >= size())
        throw std::out_of_range("Index out of bounds");
    return data()[index];
}
