/*
 * Keeps each widget's position in one coordinate space shared by its tree, while move, resize and
 * setGeometry take positions relative to the parent. setGeometry clamps the size, stores the
 * result, shifts the descendants, drops dependent size hints, marks the old and new areas for
 * repaint, and then sends the events and signals. Handlers may destroy the widget, so each step
 * after one tests its serial. Size hints combine the widget's limits, its style and its layout,
 * whose answers are cached until invalidated. Coordinate sums are made in long long and saturated
 * to int.
 */
#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaSaturate.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaGuiPerf.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaAbstractLayout.h"
#include "gui/widgets/KaGridLayout.h"
#include "gui/widgets/KaHorizontalLayout.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KaWidgetClassSet.h"
#include "gui/widgets/MoveEvent.h"
#include "gui/widgets/ResizeEvent.h"

#include <algorithm>
#include <climits>

namespace {

// Adds 8 on each side: {10, 20, 100, 30} becomes {2, 12, 116, 46}. The sums are made in long long
// so that extreme coordinates cannot overflow, and a size still negative after growing becomes 0.
KaRect grownBy8(const KaRect& r) {
    const long long w = static_cast<long long>(r.width) + 16;
    const long long h = static_cast<long long>(r.height) + 16;
    return {kaSaturateToInt(static_cast<long long>(r.x) - 8), kaSaturateToInt(static_cast<long long>(r.y) - 8),
            kaSaturateToInt(std::max<long long>(0, w)), kaSaturateToInt(std::max<long long>(0, h))};
}

void wakeGuiThread() {
    if (KaGuiApplication* app = KaGuiApplication::instance()) {
        if (KaPlatformIntegration* integration = app->platformIntegration())
            integration->wakeUpGuiThread();
    }
}

// Classes that declared their minimum free of sizes (hasSizeFreeMinimum_).
constinit KaWidgetClassSet sizeFreeMinimumClasses;

// The layouts whose minimum is made of their items' minimums, margins and spacing alone. A
// subclass may answer its minimum otherwise, and is not taken to.
bool layoutMinimumReadsItemMinimumsOnly(const KaAbstractLayout* layout) {
    // typeid of the dereferenced pointer gives the exact dynamic type; the caller tests for null
    // first.
    const std::type_info& type = typeid(*layout);
    return type == typeid(KaVerticalLayout) || type == typeid(KaHorizontalLayout) || type == typeid(KaGridLayout);
}

} // namespace

KaPoint KaWidget::localPosition_() const {
    // A child at 130 under a parent at 100 gives 30. Widening before the subtraction matters when
    // the two lie far apart with opposite signs.
    if (parentWidget_ != nullptr)
        return {kaSaturateToInt(static_cast<long long>(absoluteX) - parentWidget_->absoluteX),
                kaSaturateToInt(static_cast<long long>(absoluteY) - parentWidget_->absoluteY)};
    return {absoluteX, absoluteY};
}

// The minimum is the largest of the lower limits and the maximum the smallest of the upper ones.
// They are not reconciled here, so the minimum may exceed the maximum; setGeometry settles that.
KaWidget::StyleSizeLimits_ KaWidget::effectiveLimits_() const {
    const StyleSizeLimits_ style = resolvedStyleSizeLimits_();
    KaSize minimum{std::max(std::max(0, minimumWidth), style.minimum.width),
                   std::max(std::max(0, minimumHeight), style.minimum.height)};
    // Only a widget with a layout is held to its minimumSizeHint; without one, an overridden hint
    // does not stop setGeometry from making the widget smaller.
    if (layout_ != nullptr) {
        const KaSize hint = minimumSizeHint();
        minimum.width = std::max(minimum.width, hint.width);
        minimum.height = std::max(minimum.height, hint.height);
    }
    return {minimum, {std::min(maximumWidth, style.maximum.width), std::min(maximumHeight, style.maximum.height)}};
}

void KaWidget::move(int x, int y) {
    setGeometry(x, y, width, height);
}

void KaWidget::resize(int w, int h) {
    // setGeometry adds the parent's offset again, so the position has to be handed over relative
    // to the parent.
    const KaPoint local = localPosition_();
    setGeometry(local.x, local.y, w, h);
}

void KaWidget::setGeometry(int x, int y, int w, int h) {
    ka::gui::perf::addCount("setGeometry.calls");
    ka::gui::perf::ScopeTimer timer("setGeometry");
    long long targetX = x;
    long long targetY = y;
    if (parentWidget_ != nullptr) {
        targetX += parentWidget_->absoluteX;
        targetY += parentWidget_->absoluteY;
    }
    const int newX = kaSaturateToInt(targetX);
    const int newY = kaSaturateToInt(targetY);
    const StyleSizeLimits_ limits = effectiveLimits_();
    const KaSize& minimum = limits.minimum;
    const KaSize& maximum = limits.maximum;
    // The maximum is applied first, so the minimum wins if they conflict: with minimum 50, maximum
    // 30 and a request of 40, the result is 50.
    const int newW = std::max(minimum.width, std::min(w, maximum.width));
    const int newH = std::max(minimum.height, std::min(h, maximum.height));
    const bool positionChanges = newX != absoluteX || newY != absoluteY;
    const bool sizeChanges = newW != width || newH != height;
    // Compared after clamping, so repeating a request that the limits refuse sends no events and
    // causes no repaint.
    if (!positionChanges && !sizeChanges)
        return;
    const KaRect oldRect{absoluteX, absoluteY, width, height};
    const std::uint64_t serial = this->serial();
    if (positionChanges) {
        // The shift must be taken before the old position is overwritten.
        const long long dx = static_cast<long long>(newX) - absoluteX;
        const long long dy = static_cast<long long>(newY) - absoluteY;
        absoluteX = newX;
        absoluteY = newY;
        // Descendants keep their place relative to their parents, so they are shifted without move
        // events. The loop runs over a copy of the list.
        for (KaWidget* child : KaList<KaWidget*>(childWidgets()))
            child->translateAbsolutePosRecursive_(kaSaturateToInt(dx), kaSaturateToInt(dy));
    }
    width = newW;
    height = newH;
    // A widget's hint may follow its size (one without a layout answers its size).
    if (sizeChanges && parentWidget_ != nullptr)
        parentWidget_->invalidateSizeHintsBelowResized_(this);
    // Position and size are both stored by now, so the damage and the handlers below see the final
    // geometry.
    if (isVisibleInHierarchy())
        damageGeometryChange_(oldRect, {absoluteX, absoluteY, width, height});
    // False means that a handler destroyed the widget, and no member may be touched after that.
    if (positionChanges && !sendMove_(serial))
        return;
    if (sizeChanges)
        sendResize_(serial);
}

void KaWidget::translateAbsolutePosRecursive_(int dx, int dy) {
    absoluteX = kaSaturateToInt(static_cast<long long>(absoluteX) + dx);
    absoluteY = kaSaturateToInt(static_cast<long long>(absoluteY) + dy);
    // A zero shift changes nothing below, and an up-to-date empty list marks a leaf, which spares
    // the childWidgets() call when large subtrees move.
    if ((dx == 0 && dy == 0) || (!childWidgetsDirty_ && childWidgets_.empty()))
        return;
    for (KaWidget* child : childWidgets())
        child->translateAbsolutePosRecursive_(dx, dy);
}

void KaWidget::damageGeometryChange_(const KaRect& oldRect, const KaRect& newRect) {
    ka::gui::perf::addCount("invalidateGeometryChange.calls");
    KaWidgetPlatformAdapter::invalidateRect(nativeHandle, grownBy8(oldRect));
    KaWidgetPlatformAdapter::invalidateRect(nativeHandle, grownBy8(newRect));
}

// Sends the event, then the signal, and returns whether the widget outlived both. The signal
// carries the position read at the start, even if the event handler moved the widget again.
bool KaWidget::sendMove_(std::uint64_t serial) {
    const KaPoint local = localPosition_();
    MoveEvent event(local.x, local.y);
    KaCoreApplication::sendEvent(this, &event);
    if (!isLive(this, serial))
        return false;
    moved(local.x, local.y);
    return isLive(this, serial);
}

bool KaWidget::sendResize_(std::uint64_t serial) {
    {
        // Restored however the handler leaves, so repaints are never left suppressed.
        const bool previous = resizeInProgress_;
        // While this is set, resizeEvent skips its own update(), because setGeometry has already
        // invalidated the old and new areas of a visible widget.
        resizeInProgress_ = true;
        // The saved value, not false, is put back, so a resize nested in the handler leaves the
        // outer one's flag set. The serial test keeps the destructor from writing into a destroyed
        // widget.
        struct Restore {
            KaWidget* widget;
            std::uint64_t serial;
            bool previous;
            ~Restore() {
                if (isLive(widget, serial))
                    widget->resizeInProgress_ = previous;
            }
        } restore{this, serial, previous};
        ResizeEvent event(width, height);
        KaCoreApplication::sendEvent(this, &event);
    }
    if (!isLive(this, serial))
        return false;
    // Reads the size afresh, so after a handler that resized the widget again the signal reports
    // the size it has now. The block above has ended, so repaints are no longer suppressed here.
    resized(width, height);
    return isLive(this, serial);
}

// Takes a position in the shared space, not relative to the parent, and applies no size limits.
// Unlike setGeometry, it sends a move event to every descendant widget it shifts, since the
// recursion goes through this same method.
void KaWidget::setAbsolutePos_(int x, int y) {
    if (x == absoluteX && y == absoluteY)
        return;
    const KaRect oldRect{absoluteX, absoluteY, width, height};
    // Kept from before the handlers run, so the children are shifted by this move alone.
    const long long dx = static_cast<long long>(x) - absoluteX;
    const long long dy = static_cast<long long>(y) - absoluteY;
    absoluteX = x;
    absoluteY = y;
    KaPoint reported = localPosition_();
    // A top-level widget with a native window reports where its client area lies on the screen;
    // others report the position relative to the parent, or the stored one.
    if (parentWidget_ == nullptr && nativeHandle.isValid())
        reported = KaWidgetPlatformAdapter::clientOriginOnScreen(nativeHandle);
    const std::uint64_t serial = this->serial();
    MoveEvent event(reported.x, reported.y);
    KaCoreApplication::sendEvent(this, &event);
    if (!isLive(this, serial))
        return;
    moved(reported.x, reported.y);
    if (!isLive(this, serial))
        return;
    // Runs after the handlers, so the second rectangle is the one they left, while oldRect still
    // covers the area occupied before the move.
    if (isVisibleInHierarchy()) {
        KaWidgetPlatformAdapter::invalidateRect(nativeHandle, grownBy8(oldRect));
        KaWidgetPlatformAdapter::invalidateRect(nativeHandle, grownBy8({absoluteX, absoluteY, width, height}));
        wakeGuiThread();
    }
    const auto& list = children();
    for (std::size_t i = 0; i < list.size() && isLive(this, serial);) {
        KaObject* child = list[i];
        if (auto* widget = dynamic_cast<KaWidget*>(child))
            widget->setAbsolutePos_(kaSaturateToInt(widget->absoluteX + dx), kaSaturateToInt(widget->absoluteY + dy));
        if (!isLive(this, serial))
            return;
        // If a handler removed the child, its successor now has this index and must not be
        // skipped.
        if (i < list.size() && list[i] == child)
            ++i;
    }
}

void KaWidget::resizeEvent(ResizeEvent*) {
    ka::gui::perf::ScopeTimer timer("resizeEvent");
    // A resize event that did not come through sendResize_ has no damage recorded for it, so the
    // widget repaints itself.
    if (!resizeInProgress_)
        update();
    if (layout_ != nullptr)
        layout_->updateGeometry();
}

KaRect KaWidget::geometry() const {
    if (parentWidget_ != nullptr) {
        const KaPoint local = localPosition_();
        return {local.x, local.y, width, height};
    }
    if (!nativeHandle.isValid())
        return {absoluteX, absoluteY, width, height};
    // For a native top-level widget the position comes from the platform, not from absoluteX and
    // absoluteY; only the size is the stored one.
    const KaPoint origin = KaWidgetPlatformAdapter::clientOriginOnScreen(nativeHandle);
    return {origin.x, origin.y, width, height};
}

KaRect KaWidget::frameGeometry() const {
    if (parentWidget_ != nullptr || !nativeHandle.isValid())
        return geometry();
    const KaPoint origin = KaWidgetPlatformAdapter::clientOriginOnScreen(nativeHandle);
    const KaRect client = KaWidgetPlatformAdapter::clientRect(nativeHandle);
    // An empty client rectangle from the platform is not used; the stored size stands in for it.
    if (client.width > 0 && client.height > 0)
        return {origin.x, origin.y, client.width, client.height};
    return {origin.x, origin.y, width, height};
}

KaSize KaWidget::clientSize() const {
    return {width, height};
}

KaRect KaWidget::clientRect() const {
    return {0, 0, width, height};
}

void KaWidget::setMinimumSize(int w, int h) {
    minimumWidth = std::max(0, w);
    minimumHeight = std::max(0, h);
    // Raises the maximum where needed so the two never cross: a minimum width of 120 over a
    // maximum of 80 makes the maximum 120 too.
    maximumWidth = std::max(maximumWidth, minimumWidth);
    maximumHeight = std::max(maximumHeight, minimumHeight);
    // Must come before the resize, which reads the limits through the cached hints and may return
    // early without invalidating anything.
    invalidateSizeHints();
    resize(std::max(minimumWidth, width), std::max(minimumHeight, height));
}

KaSize KaWidget::minimumSizeHint() const {
    const StyleSizeLimits_ styleLimits = resolvedStyleSizeLimits_();
    const KaSize& style = styleLimits.minimum;
    const KaSize maximum{std::min(maximumWidth, styleLimits.maximum.width),
                         std::min(maximumHeight, styleLimits.maximum.height)};
    int w = std::max(std::max(0, minimumWidth), style.width);
    int h = std::max(std::max(0, minimumHeight), style.height);
    if (layout_ != nullptr) {
        const KaSize hint = cachedLayoutHint_(true);
        w = std::max(w, hint.width);
        h = std::max(h, hint.height);
    }
    // Here the maximum has the last word, the reverse of setGeometry: minimum 50 with maximum 30
    // gives a hint of 30.
    return {std::min(w, maximum.width), std::min(h, maximum.height)};
}

KaSize KaWidget::sizeHint() const {
    // Without a layout the hint is the widget's current size, which is why a resize has to
    // invalidate the preferred hints above it.
    const KaSize base = layout_ != nullptr ? cachedLayoutHint_(false) : KaSize{width, height};
    const StyleSizeLimits_ styleLimits = resolvedStyleSizeLimits_();
    const KaSize& style = styleLimits.minimum;
    const KaSize maximum{std::min(maximumWidth, styleLimits.maximum.width),
                         std::min(maximumHeight, styleLimits.maximum.height)};
    const int w = std::max({0, minimumWidth, style.width, base.width});
    const int h = std::max({0, minimumHeight, style.height, base.height});
    return {std::min(maximum.width, w), std::min(maximum.height, h)};
}

// Needs a layout; both callers test for one. The flag selects which of the two cached pairs is
// read and filled.
KaSize KaWidget::cachedLayoutHint_(bool minimum) const {
    bool& valid = minimum ? layoutMinimumSizeHintValid_ : layoutSizeHintValid_;
    KaSize& cached = minimum ? layoutMinimumSizeHint_ : layoutSizeHint_;
    if (valid)
        return cached;
    const std::uint64_t revision = sizeHintRevision_;
    const KaSize hint = minimum ? layout_->minimumSizeHint() : layout_->sizeHint();
    cached = hint;
    // If the layout's computation invalidated the hints on its way, the result is returned but not
    // kept: a revision of 7 before and 8 after leaves valid false, and the next call computes
    // again.
    valid = revision == sizeHintRevision_;
    return hint;
}

void KaWidget::invalidateSizeHints() {
    // The whole chain every time: a control whose hint reads its children's (without a
    // layout of its own) passes a change on just the same, and chains are short.
    for (KaWidget* widget = this; widget != nullptr; widget = widget->parentWidget_) {
        // The flags alone would not do: a computation under way in cachedLayoutHint_ sets its flag
        // when it ends, and only the changed revision prevents that.
        ++widget->sizeHintRevision_;
        widget->layoutSizeHintValid_ = false;
        widget->layoutMinimumSizeHintValid_ = false;
    }
}

bool KaWidget::hasSizeFreeMinimum_() const {
    const std::type_info& type = typeid(*this);
    return type == typeid(KaWidget) || sizeFreeMinimumClasses.contains(type);
}

bool KaWidget::declareSizeFreeMinimumClass_(const std::type_info& type) {
    // A class refused because the set is full is treated as one whose minimum may follow sizes,
    // which costs extra recomputation but leaves no stale minimum.
    return sizeFreeMinimumClasses.declare(type);
}

void KaWidget::invalidateSizeHintsBelowResized_(const KaWidget* child) {
    // Each widget's minimum holds while everything it reads on the way down holds: the
    // resized child's minimum, and on each level a layout that reads only its items'
    // minimums and a widget whose own minimum is made of its limits, style and layout.
    bool minimumHolds = child->hasSizeFreeMinimum_();
    for (KaWidget* widget = this; widget != nullptr; widget = widget->parentWidget_) {
        ++widget->sizeHintRevision_;
        widget->layoutSizeHintValid_ = false;
        minimumHolds =
            minimumHolds && (widget->layout_ == nullptr || layoutMinimumReadsItemMinimumsOnly(widget->layout_));
        if (!minimumHolds)
            widget->layoutMinimumSizeHintValid_ = false;
        // Tested after this widget's own cache was dealt with: that cache holds only the layout's
        // answer, while the parent reads this widget's minimumSizeHint, which its class may
        // compute differently.
        minimumHolds = minimumHolds && widget->hasSizeFreeMinimum_();
    }
}

KaPoint KaWidget::rootClientOriginOnScreen_() const {
    const KaWidget* top = topLevelWidget_();
    // Without a native window the origin is zero, so the global mappings then work in the tree's
    // own coordinates.
    if (!top->nativeHandle.isValid())
        return {0, 0};
    return KaWidgetPlatformAdapter::clientOriginOnScreen(top->nativeHandle);
}

KaPoint KaWidget::mapToGlobal(const KaPoint& p) const {
    const KaPoint origin = rootClientOriginOnScreen_();
    // absoluteX already includes every parent's offset, so no walk is needed: origin 500,
    // absoluteX 40 and point 5 give 545. Widening the first operand makes the whole sum long long.
    return {kaSaturateToInt(static_cast<long long>(origin.x) + absoluteX + p.x),
            kaSaturateToInt(static_cast<long long>(origin.y) + absoluteY + p.y)};
}

KaPoint KaWidget::mapFromGlobal(const KaPoint& p) const {
    const KaPoint origin = rootClientOriginOnScreen_();
    // The inverse of mapToGlobal: 545 - 500 - 40 gives 5 again, as long as neither result was
    // saturated.
    return {kaSaturateToInt(static_cast<long long>(p.x) - origin.x - absoluteX),
            kaSaturateToInt(static_cast<long long>(p.y) - origin.y - absoluteY)};
}
