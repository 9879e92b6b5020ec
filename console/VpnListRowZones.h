#pragma once

// Where a pointer release on a catalog or device row hits its lock badge or its
// access switch. Coordinates are the view's; rows are placed from the content margin
// down, one uniform row height each, shifted up by the scroll offset.

namespace vpnlist {

struct RowGeometry {
    int viewWidth = 0;
    int contentMargin = 0;
    int rowHeight = 0;
    int scrollOffset = 0;
};

inline long long rowTop(const RowGeometry& geometry, int row) {
    return static_cast<long long>(geometry.contentMargin) + static_cast<long long>(row) * geometry.rowHeight -
           geometry.scrollOffset;
}

// The lock badge of a catalog row: the 38 columns left of the content's right edge,
// over the card (4 to 56 below the row's top).
inline bool inLockBadge(const RowGeometry& geometry, int row, int x, int y) {
    const long long right = static_cast<long long>(geometry.viewWidth) - geometry.contentMargin;
    const long long top = rowTop(geometry, row);
    return right - 38 <= x && x < right && top + 4 <= y && y < top + 56;
}

// The access switch of a device row: exactly its painted track.
inline bool inAccessSwitch(const RowGeometry& geometry, int row, int x, int y) {
    const long long right = static_cast<long long>(geometry.viewWidth) - geometry.contentMargin;
    const long long top = rowTop(geometry, row);
    return right - 54 <= x && x < right - 14 && top + 19 <= y && y < top + 41;
}

} // namespace vpnlist
