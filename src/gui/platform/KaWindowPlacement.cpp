/*
 * Plain rectangle arithmetic without any X call; placement treats the two axes independently
 * through the same small helpers.
 */
#include "gui/platform/KaWindowPlacement.h"

#include <algorithm>

namespace {

// An area of 1920 from 0 and a size of 800 give 560. A size larger than the area starts at the
// area's start.
int centred(int start, int available, int size) {
    return start + std::max(0, (available - size) / 2);
}

// The start that keeps [start, start + size) inside [areaStart, areaStart + available),
// the area's start when it cannot.
int inside(int areaStart, int available, int start, int size) {
    // In an area from 0 to 1000, start 900 with size 200 moves to 800. Size 1200 gives -200 first,
    // and the outer max brings it back to 0, so the area's start wins.
    return std::max(areaStart, std::min(start, areaStart + available - size));
}

bool isEmpty(const KaRect& area) {
    return area.width <= 0 || area.height <= 0;
}

} // namespace

KaRect KaWindowPlacement::opened(const KaRect& workArea, int width, int height) {
    if (isEmpty(workArea))
        return {0, 0, width, height};
    const int fittedWidth = std::min(width, workArea.width);
    const int fittedHeight = std::min(height, workArea.height);
    return {centred(workArea.x, workArea.width, fittedWidth), centred(workArea.y, workArea.height, fittedHeight),
            fittedWidth, fittedHeight};
}

KaRect KaWindowPlacement::keptInside(const KaRect& workArea, const KaRect& window) {
    if (isEmpty(workArea))
        return window;
    return {inside(workArea.x, workArea.width, window.x, window.width),
            inside(workArea.y, workArea.height, window.y, window.height), window.width, window.height};
}

KaRect KaWindowPlacement::intersected(const KaRect& a, const KaRect& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    // The far edges are summed in 64 bits, so a position near INT_MAX cannot overflow. Rectangles
    // that only touch have right equal to left and count as empty.
    const long long right = std::min(static_cast<long long>(a.x) + a.width, static_cast<long long>(b.x) + b.width);
    const long long bottom = std::min(static_cast<long long>(a.y) + a.height, static_cast<long long>(b.y) + b.height);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, static_cast<int>(right - left), static_cast<int>(bottom - top)};
}
