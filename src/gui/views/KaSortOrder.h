#pragma once

// Any value other than AscendingOrder is taken as descending.
enum KaSortOrder : int {
    AscendingOrder = 0,
    DescendingOrder = 1,
};

inline bool kaIsDescending(KaSortOrder order) {
    return order != AscendingOrder;
}
