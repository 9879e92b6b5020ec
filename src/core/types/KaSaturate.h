#pragma once

#include <algorithm>
#include <climits>

// Geometry is summed in 64 bits so huge sizes and offsets cannot wrap; this brings such a
// sum back to the nearest int instead of truncating it.
inline int kaSaturateToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}
