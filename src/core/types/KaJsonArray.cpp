#include "core/types/KaJsonArray.h"

#include "core/types/KaJsonNodePool.h"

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

void* KaJsonArray::operator new(std::size_t size) {
    if (kajson::NodePool::serves(size, alignof(KaJsonArray)))
        return kajson::NodePool::allocate(size);
    return ::operator new(size);
}

void KaJsonArray::operator delete(void* block, std::size_t size) noexcept {
    if (kajson::NodePool::serves(size, alignof(KaJsonArray)))
        kajson::NodePool::deallocate(block, size);
    else
        ::operator delete(block);
}
