// Rounded rectangles and polygons of the X11 painter: outlines of points.
#include "gui/platform/KaX11Painter.h"
#include "gui/platform/KaX11ShapeRuns.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace {

// The cosines and sines of one corner's n + 1 angles from a0 to a1. Every panel of a
// window usually has the same segment count, so the last table of each corner is
// kept; the angles and their functions are computed exactly as before, so the
// points are the same to the bit.
struct ArcTable {
    int n = -1;
    double a0 = 0;
    double a1 = 0;
    std::vector<double> cosines;
    std::vector<double> sines;
};

const ArcTable& arcTable(int corner, double a0, double a1, int n) {
    thread_local ArcTable tables[4];
    ArcTable& table = tables[corner];
    if (table.n == n && table.a0 == a0 && table.a1 == a1)
        return table;
    table.n = n;
    table.a0 = a0;
    table.a1 = a1;
    table.cosines.resize(static_cast<std::size_t>(n) + 1);
    table.sines.resize(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const double theta = a0 + (static_cast<double>(i) / n) * (a1 - a0);
        table.cosines[static_cast<std::size_t>(i)] = std::cos(theta);
        table.sines[static_cast<std::size_t>(i)] = std::sin(theta);
    }
    return table;
}

// One corner: n + 1 points of the arc from a0 to a1, or the centre alone for r = 0.
void appendArc(std::vector<KaPoint>& points, int corner, long long cx, long long cy, long long r, double a0, double a1,
               int n) {
    if (r <= 0) {
        points.push_back({KaX11Painter::saturateCoordinate(cx), KaX11Painter::saturateCoordinate(cy)});
        return;
    }
    const ArcTable& table = arcTable(corner, a0, a1, n);
    for (int i = 0; i <= n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const long long px = std::llround(static_cast<double>(cx) + static_cast<double>(r) * table.cosines[at]);
        const long long py = std::llround(static_cast<double>(cy) + static_cast<double>(r) * table.sines[at]);
        points.push_back({KaX11Painter::saturateCoordinate(px), KaX11Painter::saturateCoordinate(py)});
    }
}

// The four corners clockwise on screen, starting top-left.
std::vector<KaPoint> computeRoundedOutline(const KaRect& rect, long long tl, long long tr, long long br, long long bl,
                                           int n) {
    constexpr double pi = std::numbers::pi;
    const long long x = rect.x;
    const long long y = rect.y;
    const long long right = x + rect.width;
    const long long bottom = y + rect.height;
    std::vector<KaPoint> points;
    points.reserve(4 * static_cast<std::size_t>(n + 1) + 1);
    appendArc(points, 0, x + tl, y + tl, tl, pi, 1.5 * pi, n);
    appendArc(points, 1, right - tr, y + tr, tr, 1.5 * pi, 2 * pi, n);
    appendArc(points, 2, right - br, bottom - br, br, 0, 0.5 * pi, n);
    appendArc(points, 3, x + bl, bottom - bl, bl, 0.5 * pi, pi, n);
    return points;
}

// A repaint draws the same panels at the same places again, so the outlines of the
// last frames are kept, keyed by everything they are made of.
struct OutlineKey {
    long long values[9];
    friend bool operator==(const OutlineKey&, const OutlineKey&) = default;
};

struct OutlineKeyHash {
    std::size_t operator()(const OutlineKey& key) const {
        std::size_t hash = 1469598103934665603ull;
        for (long long value : key.values)
            hash = (hash ^ static_cast<std::size_t>(value)) * 1099511628211ull;
        return hash;
    }
};

constexpr std::size_t kMaxOutlines = 1024; // past it, all are forgotten and made again

const std::vector<KaPoint>& roundedOutline(const KaRect& rect, long long tl, long long tr, long long br, long long bl,
                                           int n) {
    thread_local std::unordered_map<OutlineKey, std::vector<KaPoint>, OutlineKeyHash> outlines;
    const OutlineKey key{{rect.x, rect.y, rect.width, rect.height, tl, tr, br, bl, n}};
    if (auto it = outlines.find(key); it != outlines.end())
        return it->second;
    if (outlines.size() >= kMaxOutlines)
        outlines.clear();
    return outlines.emplace(key, computeRoundedOutline(rect, tl, tr, br, bl, n)).first->second;
}

// The outline without repeated neighbours. The server skips zero-length edges and
// segments, so the fill and the outline keep every pixel; a small radius with many
// segments repeats most of its points. Degenerate outlines are kept as they are.
void outlinePoints(const std::vector<KaPoint>& points, std::vector<XPoint>& xpoints) {
    xpoints.clear();
    xpoints.reserve(points.size() + 1);
    for (const KaPoint& point : points) {
        const XPoint next{static_cast<short>(point.x), static_cast<short>(point.y)};
        if (!xpoints.empty() && xpoints.back().x == next.x && xpoints.back().y == next.y)
            continue;
        xpoints.push_back(next);
    }
    if (xpoints.size() >= 3)
        return;
    xpoints.clear();
    for (const KaPoint& point : points)
        xpoints.push_back({static_cast<short>(point.x), static_cast<short>(point.y)});
}

// The rectangle the outline runs along: a border line is centred on its points, so
// with a border they lie half its width inside, and nothing is drawn past the
// rectangle's last row and column (what is drawn stays inside what is damaged).
KaRect outlineRect(const KaRect& rect, int borderWidth) {
    if (borderWidth <= 0)
        return rect;
    const long long inset = borderWidth / 2;
    const auto side = [&](int extent) {
        return static_cast<int>(std::max<long long>(0, static_cast<long long>(extent) - borderWidth));
    };
    return {KaX11Painter::saturateCoordinate(rect.x + inset), KaX11Painter::saturateCoordinate(rect.y + inset),
            side(rect.width), side(rect.height)};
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
    const KaRect outline = outlineRect(rect, borderWidth);
    const long long inner = std::min(r, roundedRadius(outline, radius));
    const std::vector<KaPoint>& points = roundedOutline(outline, inner, inner, inner, inner, arcSegments(r));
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
    const KaRect outline = outlineRect(rect, borderWidth);
    const long long half = std::min(outline.width, outline.height) / 2;
    const auto clampRadius = [half](int r) { return std::clamp<long long>(r, 0, half); };
    const std::vector<KaPoint>& points =
        roundedOutline(outline, clampRadius(topLeft), clampRadius(topRight), clampRadius(bottomRight),
                       clampRadius(bottomLeft), arcSegments(half));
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
void KaX11Painter::fillOutline_(const std::vector<KaPoint>& points, const KaColor& fill, const KaColor& border,
                                int borderWidth) {
    thread_local std::vector<XPoint> xpoints; // reused: a frame fills many rounded shapes
    outlinePoints(points, xpoints);
    if (KaX11ShapeRuns::draw(display_, target_(), gc_, xpoints, pixelOf(fill), pixelOf(border), borderWidth))
        return;
    setForeground_(fill);
    XFillPolygon(display_, target_(), gc_, xpoints.data(), static_cast<int>(xpoints.size()), Complex, CoordModeOrigin);
    if (borderWidth <= 0)
        return;
    setForeground_(border);
    setLine_(borderWidth, LineSolid, CapRound, JoinRound);
    xpoints.push_back(xpoints.front());
    XDrawLines(display_, target_(), gc_, xpoints.data(), static_cast<int>(xpoints.size()), CoordModeOrigin);
}
