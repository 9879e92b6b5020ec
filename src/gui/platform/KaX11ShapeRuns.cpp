#include "gui/platform/KaX11ShapeRuns.h"

#include "gui/platform/KaX11PainterGeometry.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

// Shapes are moved only while every drawn pixel stays well inside the 16-bit range.
constexpr int kCoordinateLimit = 30000;
// Bounds on what is remembered; past them everything is forgotten and learnt again.
constexpr std::size_t kMaxShapes = 256;
constexpr std::size_t kMaxSightings = 2048;
// Larger shapes, or shapes of more rectangles, are drawn as polygons every time, so
// the store stays small (at most about 256 * 2048 rectangles).
constexpr int kMaxSide = 1024;
constexpr std::size_t kMaxRuns = 2048;

struct Key {
    Display* display = nullptr;
    int borderWidth = 0;
    std::vector<std::int32_t> relative; // x, y of each point minus the smallest point
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const {
        std::size_t hash = 1469598103934665603ull;
        const auto mix = [&hash](std::size_t value) { hash = (hash ^ value) * 1099511628211ull; };
        mix(reinterpret_cast<std::size_t>(key.display));
        mix(static_cast<std::size_t>(key.borderWidth));
        for (std::int32_t value : key.relative)
            mix(static_cast<std::uint32_t>(value));
        return hash;
    }
};

struct Store {
    std::mutex mutex;
    std::unordered_map<Key, KaX11ShapeRuns::Shape, KeyHash> shapes;
    std::unordered_map<Key, int, KeyHash> sightings;
};

Store& store() {
    static auto* instance = new Store(); // kept to the end, like the back buffers
    return *instance;
}

// The set pixels of a depth-1 image as rectangles: runs of each row, a run that
// repeats the row above extending that row's rectangle downwards.
std::vector<KaX11ShapeRuns::Run> runsOf(XImage* image, int width, int height, int shiftX, int shiftY) {
    std::vector<KaX11ShapeRuns::Run> runs;
    std::vector<std::size_t> previous; // indices of the runs ending on the row above
    for (int y = 0; y < height; ++y) {
        std::vector<std::size_t> current;
        std::size_t matched = 0;
        for (int x = 0; x < width;) {
            if (XGetPixel(image, x, y) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && XGetPixel(image, x, y) != 0)
                ++x;
            const KaX11ShapeRuns::Run run{start - shiftX, y - shiftY, x - start, 1};
            if (matched < previous.size()) {
                KaX11ShapeRuns::Run& above = runs[previous[matched]];
                if (above.x == run.x && above.width == run.width && above.y + above.height == run.y) {
                    ++above.height;
                    current.push_back(previous[matched]);
                    ++matched;
                    continue;
                }
            }
            matched = previous.size(); // the row differs: no further extension
            current.push_back(runs.size());
            runs.push_back(run);
        }
        previous = std::move(current);
    }
    return runs;
}

std::vector<KaX11ShapeRuns::Run> readBack(Display* display, Pixmap mask, int width, int height, int shift) {
    XImage* image =
        XGetImage(display, mask, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 1, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<KaX11ShapeRuns::Run> runs = runsOf(image, width, height, shift, shift);
    XDestroyImage(image);
    return runs;
}

// Draws the shape as the painter would, at an offset inside a bitmap, and reads
// back the fill and the outline separately. False when the server refused.
bool learn(Display* display, std::uint64_t drawable, const Key& key, KaX11ShapeRuns::Shape& shape) {
    int maxX = 0;
    int maxY = 0;
    for (std::size_t i = 0; i + 1 < key.relative.size(); i += 2) {
        maxX = std::max(maxX, key.relative[i]);
        maxY = std::max(maxY, key.relative[i + 1]);
    }
    // Round caps and joins reach half the line width past the points.
    const int margin = key.borderWidth + 2;
    const int width = maxX + 2 * margin + 1;
    const int height = maxY + 2 * margin + 1;
    std::vector<XPoint> points;
    points.reserve(key.relative.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < key.relative.size(); i += 2)
        points.push_back(
            {static_cast<short>(key.relative[i] + margin), static_cast<short>(key.relative[i + 1] + margin)});
    const Pixmap mask =
        XCreatePixmap(display, drawable, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
    if (mask == 0)
        return false;
    GC gc = XCreateGC(display, mask, 0, nullptr);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, mask, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetForeground(display, gc, 1);
    XFillPolygon(display, mask, gc, points.data(), static_cast<int>(points.size()), Complex, CoordModeOrigin);
    shape.fill = readBack(display, mask, width, height, margin);
    if (key.borderWidth > 0) {
        XSetForeground(display, gc, 0);
        XFillRectangle(display, mask, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSetForeground(display, gc, 1);
        XSetLineAttributes(display, gc, kaX11LineWidth(key.borderWidth), LineSolid, CapRound, JoinRound);
        points.push_back(points.front());
        XDrawLines(display, mask, gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
        shape.outline = readBack(display, mask, width, height, margin);
    }
    XFreeGC(display, gc);
    XFreePixmap(display, mask);
    return true;
}

void fillRuns(Display* display, std::uint64_t target, GC gc, const std::vector<KaX11ShapeRuns::Run>& runs, int x, int y,
              unsigned long pixel) {
    thread_local std::vector<XRectangle> rectangles; // reused: a frame draws many shapes
    rectangles.clear();
    for (const KaX11ShapeRuns::Run& run : runs)
        rectangles.push_back({static_cast<short>(run.x + x), static_cast<short>(run.y + y),
                              static_cast<unsigned short>(run.width), static_cast<unsigned short>(run.height)});
    XSetForeground(display, gc, pixel);
    if (!rectangles.empty())
        XFillRectangles(display, target, gc, rectangles.data(), static_cast<int>(rectangles.size()));
}

} // namespace

bool KaX11ShapeRuns::draw(Display* display, std::uint64_t target, GC gc, const std::vector<XPoint>& points,
                          unsigned long fill, unsigned long border, int borderWidth) {
    if (display == nullptr || target == 0 || gc == nullptr || points.size() < 3 || borderWidth < 0 || borderWidth > 64)
        return false;
    int minX = points.front().x, minY = points.front().y, maxX = minX, maxY = minY;
    for (const XPoint& point : points) {
        minX = std::min<int>(minX, point.x);
        minY = std::min<int>(minY, point.y);
        maxX = std::max<int>(maxX, point.x);
        maxY = std::max<int>(maxY, point.y);
    }
    const int reach = borderWidth + 2;
    if (minX - reach < -kCoordinateLimit || minY - reach < -kCoordinateLimit || maxX + reach > kCoordinateLimit ||
        maxY + reach > kCoordinateLimit || maxX - minX > kMaxSide || maxY - minY > kMaxSide)
        return false;
    // Reused: the look-up of a known shape then allocates nothing.
    thread_local Key key;
    key.display = display;
    key.borderWidth = borderWidth;
    key.relative.clear();
    for (const XPoint& point : points) {
        key.relative.push_back(point.x - minX);
        key.relative.push_back(point.y - minY);
    }
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto known = s.shapes.find(key);
    if (known == s.shapes.end()) {
        if (s.sightings.size() >= kMaxSightings)
            s.sightings.clear();
        if (++s.sightings[key] < 2)
            return false;
        if (s.shapes.size() >= kMaxShapes)
            s.shapes.clear();
        Shape shape;
        if (!learn(display, target, key, shape))
            return false;
        // Remembered as unusable, so that it is not read back again.
        if (shape.fill.size() + shape.outline.size() > kMaxRuns)
            shape = Shape{{}, {}, false};
        s.sightings.erase(key);
        known = s.shapes.emplace(key, std::move(shape)).first;
    }
    const Shape& shape = known->second;
    if (!shape.usable)
        return false;
    fillRuns(display, target, gc, shape.fill, minX, minY, fill);
    if (borderWidth > 0)
        fillRuns(display, target, gc, shape.outline, minX, minY, border);
    return true;
}

void KaX11ShapeRuns::releaseDisplay(Display* display) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::erase_if(s.shapes, [display](const auto& entry) { return entry.first.display == display; });
    std::erase_if(s.sightings, [display](const auto& entry) { return entry.first.display == display; });
}
