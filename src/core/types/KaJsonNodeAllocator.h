#pragma once

#include "core/types/KaJsonNodePool.h"

#include <cstddef>
#include <new>
#include <type_traits>

namespace kajson {

// Stateless allocator over NodePool for single objects (map nodes); arrays of
// objects and blocks the pool does not serve come from operator new. All
// instances are equal, so containers may swap and move their nodes freely.
template <typename T>
class NodeAllocator {
public:
    using value_type = T;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    NodeAllocator() noexcept = default;
    template <typename U>
    NodeAllocator(const NodeAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count == 1 && NodePool::serves(sizeof(T), alignof(T)))
            return static_cast<T*>(NodePool::allocate(sizeof(T)));
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(alignof(T))));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        if (count == 1 && NodePool::serves(sizeof(T), alignof(T)))
            NodePool::deallocate(block, sizeof(T));
        else
            ::operator delete(block, std::align_val_t(alignof(T)));
    }

    template <typename U>
    bool operator==(const NodeAllocator<U>&) const noexcept {
        return true;
    }
};

} // namespace kajson
