/*
 * Decides whether one row key sorts before another, by folded or exact bytes; descending flips the
 * strict test, so ties stay false.
 */
#include "gui/views/KaItemKeyOrder.h"

#include <algorithm>

namespace ka::views {

bool foldedKeyBefore(std::string_view left, std::string_view right, bool descending) {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Byte 0xC3 becomes -61 and so precedes 'a' at 97.
        const auto a = static_cast<signed char>(foldAsciiByte(left[i]));
        const auto b = static_cast<signed char>(foldAsciiByte(right[i]));
        if (a != b)
            return descending ? a > b : a < b;
    }
    if (left.size() == right.size())
        return false;
    return descending ? left.size() > right.size() : left.size() < right.size();
}

bool exactKeyBefore(std::string_view left, std::string_view right, bool descending) {
    // "B" (66) precedes "a" (97) here, unlike in the folded order.
    const int order = left.compare(right); // char_traits<char>: unsigned bytes
    if (order == 0)
        return false;
    return descending ? order > 0 : order < 0;
}

} // namespace ka::views
