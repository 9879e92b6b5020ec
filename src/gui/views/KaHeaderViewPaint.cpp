/*
 * Paints the header in two layers: a bordered band with rounded corners, then for each section in
 * view its title, sort arrow and divider. paintEvent() reads all colours and lengths from the
 * style sheet before it draws, hands the band to paintRoundedRectWithCorners_(), and then walks
 * the sections from the scroll offset. Asking the model for a title runs outside code, so the
 * header checks that it still exists after each request.
 */
#include "gui/controls/KaControlColors.h"
#include "gui/platform/KaPainter.h"
#include "gui/views/KaHeaderView.h"
#include "gui/views/KaItemViewSupport.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/StyleSheet.h"

#include <algorithm>

using namespace ka::views;

namespace {

// Width taken from the title for the arrow. The arrow's strokes begin 13 left of the padded edge,
// which leaves 5 between title and arrow.
constexpr int kArrowReserve = 18;

// The clamp covers parsed values only: a border width parsed as 40 becomes 20, but the fallback
// comes back unchanged, so callers must pass one already in range.
int pixelValue(const KaString& text, int fallback, int low, int high) {
    if (text.empty())
        return fallback;
    return std::clamp(StyleSheet::parsePixelValue(text, fallback), low, high);
}

} // namespace

// fillRoundedRect() takes one radius for the whole shape, so square corners are made by painting
// over the rounded ones. Corners with different non-zero radii cannot be drawn this way; they all
// get the largest radius.
void KaHeaderView::paintRoundedRectWithCorners_(KaPainter* painter, const KaRect& rect, int topLeft, int topRight,
                                                int bottomRight, int bottomLeft, const KaColor& fill,
                                                const KaColor& border, int borderWidth) {
    if (painter == nullptr)
        return;
    int r = std::max(std::max(topLeft, topRight), std::max(bottomRight, bottomLeft));
    const int shorter = std::min(rect.width, rect.height);
    // With a side of 1 or less, half of it is 0 and nothing could be rounded.
    if (r <= 0 || shorter <= 1) {
        painter->fillRect(rect, fill, border, borderWidth);
        return;
    }
    r = std::min(r, shorter / 2);
    // A radius cut down to half the side is no longer "equal to r": a low header rounds all four.
    auto roundOrZero = [&](int radius) { return radius <= 0 || radius == r; };
    // Radii 12, 12, 0, 0 at height 20 give r = 10; 12 is neither 0 nor 10, so all four corners are
    // drawn with 10. From height 24 up, r stays 12 and the lower corners become square.
    if (!(roundOrZero(topLeft) && roundOrZero(topRight) && roundOrZero(bottomRight) && roundOrZero(bottomLeft))) {
        painter->fillRoundedRect(rect, r, fill, border, borderWidth);
        return;
    }
    const bool tl = topLeft > 0;
    const bool tr = topRight > 0;
    const bool br = bottomRight > 0;
    const bool bl = bottomLeft > 0;
    // The order matters: the patches below cover the arcs and part of the border, so the border
    // lines have to come last.
    painter->fillRoundedRect(rect, r, fill, border, borderWidth);
    // Widened so that x + w and y + h cannot overflow before they are saturated.
    const long long x = rect.x;
    const long long y = rect.y;
    const long long w = rect.width;
    const long long h = rect.height;
    if (!tl)
        painter->fillRect({rect.x, rect.y, r, r}, fill, fill, 0);
    if (!tr)
        painter->fillRect({kaSaturateToInt(x + w - r), rect.y, r, r}, fill, fill, 0);
    if (!br)
        painter->fillRect({kaSaturateToInt(x + w - r), kaSaturateToInt(y + h - r), r, r}, fill, fill, 0);
    if (!bl)
        painter->fillRect({rect.x, kaSaturateToInt(y + h - r), r, r}, fill, fill, 0);
    if (borderWidth < 1)
        return;
    // Drops a segment with no length, such as the top of a shape 24 wide with r = 12, where both
    // ends fall on x + 12.
    auto line = [&](long long x1, long long y1, long long x2, long long y2) {
        if (x1 < x2 || y1 < y2)
            painter->drawLine(kaSaturateToInt(x1), kaSaturateToInt(y1), kaSaturateToInt(x2), kaSaturateToInt(y2),
                              border, borderWidth);
    };
    // A line stops r short of a rounded corner to leave its arc alone, and runs to the end at a
    // square one: width 200, r = 12, only the left rounded, gives 12 to 200.
    line(tl ? x + r : x, y, tr ? x + w - r : x + w, y);
    line(bl ? x + r : x, y + h - 1, br ? x + w - r : x + w, y + h - 1);
    line(x, tl ? y + r : y, x, bl ? y + h - r : y + h);
    line(x + w - 1, tr ? y + r : y, x + w - 1, br ? y + h - r : y + h);
}

void KaHeaderView::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy() || width <= 0 || height <= 0)
        return;
    // The normalized event carries its own painter, so that one needs a null test too.
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    const StyleSheet* sheet = getToolSheet();
    const KaList<KaString> selectors = classHierarchy();
    auto value = [&](const char* key) { return styleValue_(sheet, selectors, key); };
    KaColor fill{248, 250, 252};
    KaColor border{226, 232, 240};
    KaColor text{15, 23, 42};
    KaColor divider{226, 232, 240};
    KaColor indicator{100, 116, 139};
    tryParseStyleColor(sheet, value("background-color"), fill);
    tryParseStyleColor(sheet, value("border-color"), border);
    tryParseStyleColor(sheet, value("color"), text);
    tryParseStyleColor(sheet, value("divider-color"), divider);
    tryParseStyleColor(sheet, value("indicator-color"), indicator);
    const int borderWidth = pixelValue(value("border-width"), 1, 0, 20);
    // The general radius is the fallback of each corner: 8 with a top left of 0 gives 0, 8, 8, 8.
    const int radius = pixelValue(value("border-radius"), 12, 0, 64);
    const int topLeft = pixelValue(value("border-top-left-radius"), radius, 0, 64);
    const int topRight = pixelValue(value("border-top-right-radius"), radius, 0, 64);
    const int bottomRight = pixelValue(value("border-bottom-right-radius"), radius, 0, 64);
    const int bottomLeft = pixelValue(value("border-bottom-left-radius"), radius, 0, 64);
    // Top, right, bottom, left. The shorthand replaces all four, then each single-side property
    // overrides its own.
    std::array<int, 4> padding{0, 10, 0, 10};
    const KaString shorthand = value("padding");
    if (!shorthand.empty())
        padding = parsePadding_(shorthand);
    const int padTop = pixelValue(value("padding-top"), padding[0], 0, 128);
    const int padRight = pixelValue(value("padding-right"), padding[1], 0, 128);
    const int padBottom = pixelValue(value("padding-bottom"), padding[2], 0, 128);
    const int padLeft = pixelValue(value("padding-left"), padding[3], 0, 128);

    // Drawn before the model is tested, so a header without sections still shows its band.
    paintRoundedRectWithCorners_(painter, {0, 0, width, height}, topLeft, topRight, bottomRight, bottomLeft, fill,
                                 border, borderWidth);
    KaAbstractItemModel* model = model_.data();
    const int n = sectionCount();
    if (model == nullptr || n == 0)
        return;
    // Taken before the first headerData() call, because this object may not be readable
    // afterwards.
    const std::uint64_t serial = this->serial();
    const KaFont font = getFont();
    const bool horizontal = orientation_ == Horizontal;
    const long long extent = horizontal ? width : height;
    long long start = -static_cast<long long>(std::max(0, offset_));
    for (int s = 0; s < n && start <= extent; ++s) {
        const long long size = sectionSize(s);
        // A section ending exactly at 0 still counts, so its divider on the first pixel column is
        // drawn.
        if (start + size >= 0) {
            const KaRect cell = horizontal ? KaRect{kaSaturateToInt(start), 0, kaSaturateToInt(size), height}
                                           : KaRect{0, kaSaturateToInt(start), width, kaSaturateToInt(size)};
            // Model code may destroy this header; the check that follows must come before any
            // member is touched.
            KaString title = model->headerData(s, orientation_, DisplayRole).toString();
            if (!isLive(this, serial))
                return;
            if (title.empty())
                title = horizontal ? KaString("Column %1").arg(KaString::number(s + 1)) : KaString::number(s + 1);
            const bool arrow = sortIndicatorShown_ && s == sortIndicatorSection_ && horizontal;
            const int reserve = arrow ? kArrowReserve : 0;
            // A cell 24 wide with paddings of 10 and the arrow reserve comes to -14, which is
            // raised to 0.
            const KaRect textRect{
                kaSaturateToInt(static_cast<long long>(cell.x) + padLeft),
                kaSaturateToInt(static_cast<long long>(cell.y) + padTop),
                kaSaturateToInt(
                    std::max<long long>(0, static_cast<long long>(cell.width) - padLeft - padRight - reserve)),
                kaSaturateToInt(std::max<long long>(0, static_cast<long long>(cell.height) - padTop - padBottom))};
            painter->drawText(textRect, title,
                              KaFlagSet<DrawTextFormat>(DrawTextFormat::VCenter) |
                                  KaFlagSet<DrawTextFormat>(DrawTextFormat::SingleLine),
                              text, font);
            if (arrow) {
                // For a cell from 0 to 160 with right padding 10, ax is 150: the arrow spans 137
                // to 147 with its tip at 142, and the title ends at 132.
                const int ax = kaSaturateToInt(static_cast<long long>(cell.x) + cell.width - padRight);
                const int cy = cell.y + height / 2;
                // y grows downwards, so a tip at cy - 3 points up for ascending order.
                if (!kaIsDescending(sortIndicatorOrder_)) {
                    painter->drawLine(ax - 13, cy + 2, ax - 8, cy - 3, indicator, 2);
                    painter->drawLine(ax - 3, cy + 2, ax - 8, cy - 3, indicator, 2);
                } else {
                    painter->drawLine(ax - 13, cy - 2, ax - 8, cy + 3, indicator, 2);
                    painter->drawLine(ax - 3, cy - 2, ax - 8, cy + 3, indicator, 2);
                }
            }
            if (showDividers_ && horizontal) {
                const int dx = kaSaturateToInt(static_cast<long long>(cell.x) + cell.width);
                painter->drawLine(dx, cell.y + 6, dx, cell.y + cell.height - 6, divider, 1);
            }
        }
        // Outside the visibility test, since sections scrolled out must still advance the
        // position.
        start += size;
    }
}
