/*
 * Requests repaints and carries a paint event down the widget tree. paintEvent brings the event
 * into the widget's own coordinates, draws the styled frame, then hands each visible child that
 * meets the dirty rectangle to paintChild_, which clips, shifts the painter and sends the child
 * its own event. The child's paintEvent repeats this one level down. Offset painters live on the
 * stack of the paint that made them, so a painter must not be kept after its event returns.
 */
#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaGuiPerf.h"
#include "gui/platform/KaOffsetPainter.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace {

// Edges that merely meet count as touching, unlike in intersect: {0, 0, 10, 10} and {10, 0, 5, 5}
// touch, yet their intersection is empty. Sums are made in 64 bits so that large coordinates do
// not overflow.
bool touches(const KaRect& r, const KaRect& g) {
    const long long rRight = static_cast<long long>(r.x) + r.width;
    const long long rBottom = static_cast<long long>(r.y) + r.height;
    const long long gRight = static_cast<long long>(g.x) + g.width;
    const long long gBottom = static_cast<long long>(g.y) + g.height;
    return rRight >= g.x && r.x <= gRight && rBottom >= g.y && r.y <= gBottom;
}

// The intersection; empty (all zero) when nothing is shared.
KaRect intersect(const KaRect& r, const KaRect& g) {
    const long long left = std::max<long long>(r.x, g.x);
    const long long top = std::max<long long>(r.y, g.y);
    const long long right =
        std::min<long long>(static_cast<long long>(r.x) + r.width, static_cast<long long>(g.x) + g.width);
    const long long bottom =
        std::min<long long>(static_cast<long long>(r.y) + r.height, static_cast<long long>(g.y) + g.height);
    if (left >= right || top >= bottom)
        return {0, 0, 0, 0};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

bool isEmpty(const KaRect& r) {
    return r.width <= 0 || r.height <= 0;
}

// The child lists of the paints in progress on this thread, one per nesting level, kept
// between paints so that a repaint copies into storage it already has.
struct PaintChildLists {
    std::deque<std::vector<KaWidget*>> levels; // a deque: a deeper level never moves an outer one
    std::size_t depth = 0;
};
thread_local PaintChildLists paintChildLists;

// A copy of a child list for the length of one paint, in its level's storage.
class ChildListCopy {
public:
    // Copies must end in the reverse order of their creation, as nested paints on the stack do,
    // because depth alone tells which level is in use.
    explicit ChildListCopy(const KaList<KaWidget*>& children) {
        if (paintChildLists.levels.size() <= paintChildLists.depth)
            paintChildLists.levels.emplace_back();
        list_ = &paintChildLists.levels[paintChildLists.depth++];
        list_->assign(children.begin(), children.end());
    }
    ~ChildListCopy() {
        // clear keeps the vector's capacity, which is what lets the next paint at this level do
        // without an allocation.
        list_->clear();
        --paintChildLists.depth;
    }
    ChildListCopy(const ChildListCopy&) = delete;
    ChildListCopy& operator=(const ChildListCopy&) = delete;

    const std::vector<KaWidget*>& list() const { return *list_; }

private:
    std::vector<KaWidget*>* list_;
};

} // namespace

void KaWidget::invalidateRect() {
    ka::gui::perf::addCount("invalidateRect");
    KaWidgetPlatformAdapter::invalidateRect(nativeHandle, {absoluteX, absoluteY, width, height});
}

// Size hints are dropped even when the widget is hidden or being resized; only the repaint request
// is skipped then.
void KaWidget::update() {
    ka::gui::perf::addCount("update");
    // What a widget repaints for (a text, a state) may change its hints.
    invalidateSizeHints();
    if (!isVisibleInHierarchy())
        return;
    if (resizeInProgress_) {
        ka::gui::perf::addCount("update.suppressedDuringResize");
        return;
    }
    invalidateRect();
    if (KaGuiApplication* app = KaGuiApplication::instance()) {
        if (KaPlatformIntegration* integration = app->platformIntegration())
            integration->wakeUpGuiThread();
    }
}

// Both positions are absolute, so their difference places the child in this widget's coordinates,
// whatever its depth below.
KaRect KaWidget::childGeometry_(const KaWidget* child) const {
    return {static_cast<int>(static_cast<long long>(child->absoluteX) - absoluteX),
            static_cast<int>(static_cast<long long>(child->absoluteY) - absoluteY), child->width, child->height};
}

// Yields a painter and a rectangle in this widget's own coordinates. A null painter in the result
// tells the caller to draw nothing; owned keeps a newly made offset painter alive as long as the
// result.
KaWidget::NormalizedPaint_ KaWidget::normalizePaintEvent_(PaintEvent* e) {
    NormalizedPaint_ result;
    if (e == nullptr || e->painter == nullptr)
        return result;
    result.painter = e->painter;
    result.rect = e->rect;
    if (parentWidget_ == nullptr)
        return result;
    const KaRect& r = e->rect;
    // A rectangle that fits within the widget's own size is taken as local, and this test comes
    // first: {5, 5, 10, 10} in a 50 by 20 widget passes unchanged, wherever the widget lies.
    if (r.x >= 0 && r.y >= 0 && static_cast<long long>(r.x) + r.width <= width &&
        static_cast<long long>(r.y) + r.height <= height)
        return result;
    // Taken to be in the parent's coordinates.
    const KaRect g = geometry();
    if (!touches(r, g))
        return result;
    const KaRect cut = intersect(r, g);
    if (isEmpty(cut)) {
        result.rect = {0, 0, 0, 0};
        return result;
    }
    result.owned = std::make_unique<KaOffsetPainter>(e->painter, g.x, g.y);
    result.painter = result.owned.get();
    // For a 50 by 20 widget at (100, 10), {90, 0, 40, 40} is cut to {100, 10, 30, 20} and becomes
    // {0, 0, 30, 20}, with the painter shifted by (100, 10).
    result.rect = {cut.x - g.x, cut.y - g.y, cut.width, cut.height};
    return result;
}

void KaWidget::paintOwnFrame_(KaPainter* painter) {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(~0u);
    bool hasFill = false;
    KaColor fill{249, 249, 249};
    if (s.hasBackground) {
        fill = s.background;
        hasFill = s.backgroundVisible && s.backgroundAlpha > 0.0f;
    } else {
        // Without a styled background only a widget with no parent widget paints the default fill;
        // others let their parent show through.
        hasFill = parentWidget_ == nullptr;
    }
    const KaColor border = s.hasBorderColor ? s.borderColor : KaColor{0, 0, 0};
    const int borderWidth = (s.hasBorderWidth && !s.borderStyleNone) ? s.borderWidth : 0;
    if (!hasFill && borderWidth <= 0)
        return;
    // The common radius stands in for each corner without its own. A radius of 8 with top left set
    // to 0 gives 0, 8, 8, 8, and one positive corner is enough for the rounded call.
    const int radius = s.hasBorderRadius ? s.borderRadius : 0;
    const int topLeft = s.hasTopLeftRadius ? s.topLeftRadius : radius;
    const int topRight = s.hasTopRightRadius ? s.topRightRadius : radius;
    const int bottomRight = s.hasBottomRightRadius ? s.bottomRightRadius : radius;
    const int bottomLeft = s.hasBottomLeftRadius ? s.bottomLeftRadius : radius;
    const KaColor fillColour = hasFill ? fill : KaColor{255, 255, 255};
    const KaRect r{0, 0, width, height};
    if (topLeft > 0 || topRight > 0 || bottomRight > 0 || bottomLeft > 0)
        painter->fillRoundedRect(r, topLeft, topRight, bottomRight, bottomLeft, fillColour, border, borderWidth);
    else
        painter->fillRect(r, fillColour, border, borderWidth);
}

void KaWidget::paintEvent(PaintEvent* e) {
    ka::gui::perf::ScopeTimer timer("paintEvent");
    if (!isVisibleInHierarchy())
        return;
    NormalizedPaint_ n = normalizePaintEvent_(e);
    if (n.painter == nullptr)
        return;
    PaintEvent local(n.painter, n.rect);
    // The caller's event is reused if normalizing changed nothing. Reading e is valid here, as a
    // null e would have given a null painter above.
    PaintEvent* ev = (e->painter == n.painter && e->rect == n.rect) ? e : &local;
    const std::uint64_t serial = this->serial();
    // The frame goes first so that children cover it; among the children, later ones in the list
    // are painted over earlier ones.
    paintOwnFrame_(n.painter);
    // A copy, since a child's handler may change the list; until a widget dies somewhere,
    // every child of the copy and this widget still live, so the liveness look-ups (one
    // each) wait for that.
    ChildListCopy children(childWidgets());
    const std::uint64_t destroyedBefore = destroyedWidgets_.load(std::memory_order_relaxed);
    for (KaWidget* child : children.list()) {
        // The counter is compared with its value from before the loop, so once one widget has
        // died, each remaining child is looked up before its pointer is used.
        const bool someDied = destroyedWidgets_.load(std::memory_order_relaxed) != destroyedBefore;
        if (someDied && !isLive(child))
            continue;
        if (!child->isVisibleInHierarchy())
            continue;
        KaPoint p{child->absoluteX, child->absoluteY};
        if (child->parentWidget_ == this || dynamic_cast<KaWidget*>(child->parent()) != nullptr) {
            const auto* up = static_cast<KaWidget*>(child->parent());
            p = {static_cast<int>(static_cast<long long>(child->absoluteX) - up->absoluteX),
                 static_cast<int>(static_cast<long long>(child->absoluteY) - up->absoluteY)};
        } else if (child->nativeHandle.isValid()) {
            p = KaWidgetPlatformAdapter::clientOriginOnScreen(child->nativeHandle);
        }
        const KaRect area{p.x, p.y, child->width, child->height};
        // A coarse test that lets edge contact through; paintChild_ makes the exact cut and sends
        // nothing if it is empty.
        if (!touches(ev->rect, area))
            continue;
        paintChild_(ev, child);
        // Checked before the next round, which would read this widget's members again.
        if (destroyedWidgets_.load(std::memory_order_relaxed) != destroyedBefore && !isLive(this, serial))
            return; // a child's paint handler destroyed this widget; n's painter dies with the frame
    }
}

// Sends the child only its share of the dirty area. For a 30 by 30 child at (20, 0), {10, 5, 25,
// 10} is cut to {20, 5, 15, 10} and sent as {0, 5, 15, 10}. Being within the child's size, it
// passes normalizePaintEvent_ as local and is not shifted twice.
void KaWidget::paintChild_(PaintEvent* e, KaWidget* child) {
    if (e == nullptr || child == nullptr || e->painter == nullptr)
        return;
    const KaRect g = childGeometry_(child);
    const KaRect cut = intersect(e->rect, g);
    if (isEmpty(cut))
        return;
    KaOffsetPainter painter(e->painter, g.x, g.y);
    PaintEvent event(&painter, {cut.x - g.x, cut.y - g.y, cut.width, cut.height});
    KaCoreApplication::sendEvent(child, &event);
}
