#pragma once

// Where a catalog row's lock badge and a device row's access switch stand: the delegates
// paint them there and a pointer release hits them there, so the two never part. Rows are
// placed as the view paints them, in the view's coordinates: from the content's top down,
// one uniform row height each, shifted up by the scroll offset, ending at the content's
// right edge (left of the scroll bar while it shows).

#include "core/types/KaRect.h"
#include "core/types/KaSaturate.h"

#include <algorithm>

namespace vpnlist {

struct RowGeometry {
    int contentRight = 0;
    int contentTop = 0;
    int rowHeight = 0;
    int scrollOffset = 0;
};

// A part of a row, in wide integers so that rows far down a long list do not wrap.
struct RowPart {
    long long x = 0;
    long long y = 0;
    long long width = 0;
    long long height = 0;

    bool holds(int px, int py) const { return x <= px && px < x + width && y <= py && py < y + height; }
    KaRect rect() const {
        return {kaSaturateToInt(x), kaSaturateToInt(y), kaSaturateToInt(width), kaSaturateToInt(height)};
    }
};

// The lock badge: 38 wide, one column in from the row's right edge, 5 below its top and 5
// above its bottom (50 high in a row of 60).
inline RowPart lockBadge(long long rowRight, long long rowTop, long long rowHeight) {
    return {rowRight - 39, rowTop + 5, 38, std::max(0LL, rowHeight - 10)};
}

// The access switch's track: 40 x 22, 14 columns in from the row's right edge, in the
// row's middle (19 below its top in a row of 60).
inline RowPart accessSwitch(long long rowRight, long long rowTop, long long rowHeight) {
    return {rowRight - 54, rowTop + (rowHeight - 22) / 2, 40, 22};
}

inline long long rowTop(const RowGeometry& geometry, int row) {
    return static_cast<long long>(geometry.contentTop) + static_cast<long long>(row) * geometry.rowHeight -
           geometry.scrollOffset;
}

inline bool inLockBadge(const RowGeometry& geometry, int row, int x, int y) {
    return lockBadge(geometry.contentRight, rowTop(geometry, row), geometry.rowHeight).holds(x, y);
}

inline bool inAccessSwitch(const RowGeometry& geometry, int row, int x, int y) {
    return accessSwitch(geometry.contentRight, rowTop(geometry, row), geometry.rowHeight).holds(x, y);
}

} // namespace vpnlist
