// Rounded rectangles and polygons of the X11 painter: outlines of points.
#include "gui/platform/KaX11Painter.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// One corner: n + 1 points of the arc from a0 to a1, or the centre alone for r = 0.
void appendArc(std::vector<KaPoint>& points, long long cx, long long cy, long long r, double a0, double a1, int n) {
    if (r <= 0) {
        points.push_back({KaX11Painter::saturateCoordinate(cx), KaX11Painter::saturateCoordinate(cy)});
        return;
    }
    for (int i = 0; i <= n; ++i) {
        const double theta = a0 + (static_cast<double>(i) / n) * (a1 - a0);
        const long long px = std::llround(static_cast<double>(cx) + static_cast<double>(r) * std::cos(theta));
        const long long py = std::llround(static_cast<double>(cy) + static_cast<double>(r) * std::sin(theta));
        points.push_back({KaX11Painter::saturateCoordinate(px), KaX11Painter::saturateCoordinate(py)});
    }
}

// The four corners clockwise on screen, starting top-left.
std::vector<KaPoint> roundedOutline(const KaRect& rect, long long tl, long long tr, long long br, long long bl, int n) {
    constexpr double pi = std::numbers::pi;
    const long long x = rect.x;
    const long long y = rect.y;
    const long long right = x + rect.width;
    const long long bottom = y + rect.height;
    std::vector<KaPoint> points;
    points.reserve(4 * static_cast<std::size_t>(n + 1) + 1);
    appendArc(points, x + tl, y + tl, tl, pi, 1.5 * pi, n);
    appendArc(points, right - tr, y + tr, tr, 1.5 * pi, 2 * pi, n);
    appendArc(points, right - br, bottom - br, br, 0, 0.5 * pi, n);
    appendArc(points, x + bl, bottom - bl, bl, 0.5 * pi, pi, n);
    return points;
}

} // namespace

long long KaX11Painter::roundedRadius(const KaRect& rect, int radius) {
    const long long side = std::min<long long>(rect.width, rect.height);
    return std::min(side, 2 * std::max<long long>(0, radius)) / 2;
}

int KaX11Painter::arcSegments(long long radius) {
    return static_cast<int>(std::clamp<long long>(3 * radius, 12, 64));
}

void KaX11Painter::fillRoundedRect(const KaRect& rect, int radius, const KaColor& fill, const KaColor& border,
                                   int borderWidth) {
    if (!ensureDrawable_() || rect.width < 0 || rect.height < 0)
        return;
    const long long r = roundedRadius(rect, radius);
    if (r <= 0) {
        fillRect(rect, fill, border, borderWidth);
        return;
    }
    std::vector<KaPoint> points = roundedOutline(rect, r, r, r, r, arcSegments(r));
    fillOutline_(points, fill, border, borderWidth);
}

void KaX11Painter::fillRoundedRect(const KaRect& rect, int topLeft, int topRight, int bottomRight, int bottomLeft,
                                   const KaColor& fill, const KaColor& border, int borderWidth) {
    if (!ensureDrawable_() || rect.width < 0 || rect.height < 0)
        return;
    if (topLeft == topRight && topLeft == bottomRight && topLeft == bottomLeft) {
        fillRoundedRect(rect, topLeft, fill, border, borderWidth);
        return;
    }
    if (topLeft <= 0 && topRight <= 0 && bottomRight <= 0 && bottomLeft <= 0) {
        fillRect(rect, fill, border, borderWidth);
        return;
    }
    const long long half = std::min(rect.width, rect.height) / 2;
    const auto clampRadius = [half](int r) { return std::clamp<long long>(r, 0, half); };
    std::vector<KaPoint> points = roundedOutline(rect, clampRadius(topLeft), clampRadius(topRight),
                                                 clampRadius(bottomRight), clampRadius(bottomLeft), arcSegments(half));
    fillOutline_(points, fill, border, borderWidth);
}

void KaX11Painter::fillPolygon(const KaPoint* points, int count, const KaColor& fill, const KaColor& border,
                               int borderWidth) {
    if (!ensureDrawable_() || points == nullptr || count < 3)
        return;
    std::vector<KaPoint> outline;
    outline.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i)
        outline.push_back({saturateCoordinate(points[i].x), saturateCoordinate(points[i].y)});
    fillOutline_(outline, fill, border, borderWidth);
}

// The points are already saturated to 16 bits.
void KaX11Painter::fillOutline_(std::vector<KaPoint>& points, const KaColor& fill, const KaColor& border,
                                int borderWidth) {
    std::vector<XPoint> xpoints;
    xpoints.reserve(points.size() + 1);
    for (const KaPoint& point : points)
        xpoints.push_back({static_cast<short>(point.x), static_cast<short>(point.y)});
    setForeground_(fill);
    XFillPolygon(display_, target_(), gc_, xpoints.data(), static_cast<int>(xpoints.size()), Complex, CoordModeOrigin);
    if (borderWidth <= 0)
        return;
    setForeground_(border);
    setLine_(borderWidth, LineSolid, CapRound, JoinRound);
    xpoints.push_back(xpoints.front());
    XDrawLines(display_, target_(), gc_, xpoints.data(), static_cast<int>(xpoints.size()), CoordModeOrigin);
}
