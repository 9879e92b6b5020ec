#pragma once

#include <cstddef>
#include <functional>

class KaAbstractItemModel;

// Address of one item of a model: a snapshot, not a reference. The internal
// pointer is the model's own handle for the item; nobody else looks through it.
struct KaModelIndex {
    int row = -1;
    int column = -1;
    void* internalPointer = nullptr;
    const KaAbstractItemModel* model = nullptr;

    KaModelIndex() = default;
    KaModelIndex(int rowValue, int columnValue, void* pointer, const KaAbstractItemModel* owner)
        : row(rowValue), column(columnValue), internalPointer(pointer), model(owner) {}

    // The internal pointer plays no part: flat models hand out null pointers.
    bool isValid() const { return model != nullptr && row >= 0 && column >= 0; }

    friend bool operator==(const KaModelIndex&, const KaModelIndex&) = default;
};

struct KaModelIndexHash {
    std::size_t operator()(const KaModelIndex& index) const noexcept {
        std::size_t seed = std::hash<const void*>{}(index.internalPointer);
        seed ^= std::hash<const void*>{}(index.model) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^=
            (static_cast<std::size_t>(static_cast<unsigned>(index.row)) << 32 | static_cast<unsigned>(index.column)) +
            0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
