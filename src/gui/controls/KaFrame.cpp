/*
 * Paints a styled panel or a single line, then the child widgets over it. A paint event is
 * normalised first; paintPanel_ turns the resolved style and the frame shape into painter calls,
 * and paintChildren hands the event on to the visible children that touch the painted area.
 * Widgets can be destroyed while painting runs, so the frame's serial is taken beforehand and
 * checked with isLive before its members are used again. Edge sums are made in long long and
 * saturated when they go back to int.
 */
#include "gui/controls/KaFrame.h"
#include "core/types/KaSaturate.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaOffsetPainter.h"
#include "gui/platform/KaPainter.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>
#include <memory>

const char* const KaFrame::kDefaultStyleSheet = "\n"
                                                "            KaFrame {\n"
                                                "                background-color: rgb(255, 255, 255);\n"
                                                "                border-color: rgb(220, 224, 232);\n"
                                                "                border-width: 1px;\n"
                                                "                border-radius: 12px;\n"
                                                "            }\n"
                                                "        ";

namespace {

// Widened before adding, because x + width can pass the int range for far-off rectangles.
long long rightOf(const KaRect& r) {
    return static_cast<long long>(r.x) + r.width;
}

long long bottomOf(const KaRect& r) {
    return static_cast<long long>(r.y) + r.height;
}

// Edges count as touching.
bool touches(const KaRect& a, const KaRect& b) {
    // A rectangle that ends at x = 10 touches one that starts at x = 10, so a child right at the
    // edge of the painted area is still painted.
    return rightOf(a) >= b.x && a.x <= rightOf(b) && bottomOf(a) >= b.y && a.y <= bottomOf(b);
}

} // namespace

KaFrame::KaFrame(KaWidget* parent) : KaWidget(parent) {
    initDefaults();
}

KaFrame::~KaFrame() = default;

void KaFrame::initDefaults() {
    setStyleSheet(kDefaultStyleSheet);
    // With the shape None, paintPanel_ draws nothing, so the sheet set above shows only once
    // another shape is chosen.
    setFrameShape(None);
    if (frameShadow_ != 0) {
        frameShadow_ = 0;
        update();
    }
    setLineWidth(1);
    setMidLineWidth(0);
}

void KaFrame::setFrameShape(int shape) {
    if (frameShape_ == shape)
        return;
    frameShape_ = shape;
    update();
}

void KaFrame::setLineWidth(int width) {
    // Zero and negative widths are stored as given; paintPanel_ raises them to 1 when it uses
    // them.
    lineWidth_ = width;
    update();
}

void KaFrame::setMidLineWidth(int width) {
    midLineWidth_ = width;
    update();
}

void KaFrame::paintEvent(PaintEvent* event) {
    if (event == nullptr || !isVisibleInHierarchy())
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    const KaRect rect = normal.rect;
    if (painter == nullptr)
        return;
    PaintEvent local(painter, rect);
    // The caller's event is passed on when normalising changed nothing; otherwise the children get
    // a local one with the normalised painter and rectangle, which lives only until this call
    // returns.
    PaintEvent* forChildren = (event->painter == painter && event->rect == rect) ? event : &local;
    const std::uint64_t serial = this->serial();
    paintPanel_(painter);
    if (!isLive(this, serial))
        return;
    // A frame that serves as a separator line does not paint its children.
    if (frameShape_ == HorizontalLine || frameShape_ == VerticalLine)
        return;
    paintChildren(forChildren);
}

void KaFrame::paintPanel_(KaPainter* painter) {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
    KaColor fill{255, 255, 255};
    KaColor border{220, 224, 232};
    // The line width counts only while the style gives no border width; a styled width replaces
    // it, even when it is 0.
    int borderWidth = std::max(1, lineWidth_);
    bool backgroundPainted = true;
    if (s.hasBackground) {
        backgroundPainted = s.backgroundVisible && s.backgroundAlpha > 0.0f;
        fill = s.background;
    }
    if (s.hasBorderColor)
        border = s.borderColor;
    if (s.hasBorderWidth)
        borderWidth = s.borderWidth;
    // Tested after the width, so a border style of none wins over any width set.
    if (s.borderStyleNone)
        borderWidth = 0;
    // A corner without a radius of its own takes the common one, and 10 applies only when the
    // style gives no common radius either.
    const int radius = s.hasBorderRadius ? s.borderRadius : 10;
    const int topLeft = s.hasTopLeftRadius ? s.topLeftRadius : radius;
    const int topRight = s.hasTopRightRadius ? s.topRightRadius : radius;
    const int bottomRight = s.hasBottomRightRadius ? s.bottomRightRadius : radius;
    const int bottomLeft = s.hasBottomLeftRadius ? s.bottomLeftRadius : radius;

    if (frameShape_ == None)
        return;
    if (frameShape_ == HorizontalLine) {
        // The thickness is at least 1, so a separator stays visible even when the style removes
        // the border.
        painter->drawLine(0, height / 2, width, height / 2, border, std::max(1, borderWidth));
        return;
    }
    if (frameShape_ == VerticalLine) {
        painter->drawLine(width / 2, 0, width / 2, height, border, std::max(1, borderWidth));
        return;
    }
    const KaRect panel{0, 0, width, height};
    if (!backgroundPainted) {
        if (borderWidth > 0)
            painter->drawRect(panel, border, borderWidth);
        return;
    }
    if (topLeft == topRight && topRight == bottomRight && bottomRight == bottomLeft)
        painter->fillRoundedRect(panel, topLeft, fill, border, borderWidth);
    else
        paintRoundedRectWithCorners(painter, panel, topLeft, topRight, bottomRight, bottomLeft, fill, border,
                                    borderWidth);
}

void KaFrame::paintChildren(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    const std::uint64_t serial = this->serial();
    // Walks a copy of the child list, because a child's paint handler may add or remove children
    // and so upset a loop over the original.
    for (KaWidget* child : KaList<KaWidget*>(childWidgets())) {
        if (!isLive(this, serial))
            return; // a child's paint handler destroyed this frame
        // Liveness is tested first: an earlier sibling's handler may have destroyed this child,
        // and its pointer in the copy must not be followed then.
        if (!isLive(child) || !child->isVisibleInHierarchy())
            continue;
        // Moves the child into the frame's own coordinates: a child at absolute x 130 in a frame
        // at 100 lies at 30.
        const KaRect area{kaSaturateToInt(static_cast<long long>(child->absoluteX) - absoluteX),
                          kaSaturateToInt(static_cast<long long>(child->absoluteY) - absoluteY), child->width,
                          child->height};
        if (!touches(event->rect, area))
            continue;
        paintChild_(event, child);
    }
}

void KaFrame::paintRoundedRectWithCorners(KaPainter* painter, const KaRect& rect, int topLeft, int topRight,
                                          int bottomRight, int bottomLeft, const KaColor& fill, const KaColor& border,
                                          int borderWidth) {
    if (painter == nullptr)
        return;
    const int largest = std::max({topLeft, topRight, bottomRight, bottomLeft});
    const int shorter = std::min(rect.width, rect.height);
    if (largest <= 0 || shorter <= 1) {
        painter->fillRect(rect, fill, border, borderWidth);
        return;
    }
    // The radius cannot exceed half the shorter side: a 100 x 20 panel with radius 12 gets 10. As
    // shorter is at least 2 here, r is at least 1.
    const int r = std::min(shorter / 2, largest);
    painter->fillRoundedRect(rect, r, fill, border, borderWidth);
    for (int corner : {topLeft, topRight, bottomRight, bottomLeft}) {
        if (corner != 0 && corner != r)
            return; // mixed radii: every corner rounded with r
    }
    const long long right = rightOf(rect);
    const long long bottom = bottomOf(rect);
    const int squareRight = kaSaturateToInt(right - r);
    const int squareBottom = kaSaturateToInt(bottom - r);
    // Corners with radius 0 are made square by filling an r x r block over the rounded ones. This
    // also covers the border there, which is why the edges are drawn again below.
    if (topLeft == 0)
        painter->fillRect({rect.x, rect.y, r, r}, fill, fill, 0);
    if (topRight == 0)
        painter->fillRect({squareRight, rect.y, r, r}, fill, fill, 0);
    if (bottomLeft == 0)
        painter->fillRect({rect.x, squareBottom, r, r}, fill, fill, 0);
    if (bottomRight == 0)
        painter->fillRect({squareRight, squareBottom, r, r}, fill, fill, 0);
    if (borderWidth < 1)
        return;
    // Draws one straight side, and skips it when the rounded corners leave it no length.
    const auto edge = [&](long long from, long long to, bool horizontal, long long at) {
        if (from >= to)
            return;
        if (horizontal)
            painter->drawLine(kaSaturateToInt(from), kaSaturateToInt(at), kaSaturateToInt(to), kaSaturateToInt(at),
                              border, borderWidth);
        else
            painter->drawLine(kaSaturateToInt(at), kaSaturateToInt(from), kaSaturateToInt(at), kaSaturateToInt(to),
                              border, borderWidth);
    };
    // A side stops r short of a rounded corner but runs right up to a square one. In a 100 x 40
    // panel at 0,0 with radii 12, 12, 0, 0, the top runs from 12 to 88, the bottom from 0 to 100
    // and the left side from 12 to 40.
    const auto in = [r](int corner) { return corner != 0 ? r : 0; };
    edge(static_cast<long long>(rect.x) + in(topLeft), right - in(topRight), true, rect.y);
    edge(static_cast<long long>(rect.x) + in(bottomLeft), right - in(bottomRight), true, bottom);
    edge(static_cast<long long>(rect.y) + in(topLeft), bottom - in(bottomLeft), false, rect.x);
    edge(static_cast<long long>(rect.y) + in(topRight), bottom - in(bottomRight), false, right);
}
