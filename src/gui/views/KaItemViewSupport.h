#pragma once

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaSaturate.h"
#include "gui/views/KaStyleOptionViewItem.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/MouseEvent.h"

#include <algorithm>
#include <cstdint>

// Helpers shared by the list and table views: bounded arithmetic for heights and
// offsets, and delivery of a press to the child widget under it.
namespace ka::views {

// Offsets, heights and scroll ranges stay within 0..2^30 so sums never overflow.
inline constexpr long long kMaxExtent = 1LL << 30;

inline int clampExtent(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, kMaxExtent));
}

// The view's sheet colours for its delegate: set when the sheet gives a text colour,
// with the view's visible fill (white when it has none) as the rows' background.
inline KaStyleOptionViewItem sheetColorsOption(const KaWidget& view) {
    KaStyleOptionViewItem option;
    if (const_cast<KaWidget&>(view).getToolSheet() == nullptr)
        return option;
    const KaWidget::ResolvedStyleSnapshot_& look = view.resolvedStyleSnapshot_(view.styleStateFlags_());
    if (!look.hasTextColor)
        return option;
    option.hasViewColors = true;
    option.viewText = look.textColor;
    if (look.hasBackground && look.backgroundVisible && look.backgroundAlpha > 0.0f)
        option.viewBackground = look.background;
    return option;
}

// Keysyms the views react to.
inline constexpr int kKeyReturn = 0xff0d;
inline constexpr int kKeyEnter = 0xff8d;
inline constexpr int kKeyTab = 0xff09;
inline constexpr int kKeyEscape = 0xff1b;
inline constexpr int kKeyHome = 0xff50;
inline constexpr int kKeyLeft = 0xff51;
inline constexpr int kKeyUp = 0xff52;
inline constexpr int kKeyRight = 0xff53;
inline constexpr int kKeyDown = 0xff54;
inline constexpr int kKeyPageUp = 0xff55;
inline constexpr int kKeyPageDown = 0xff56;
inline constexpr int kKeyEnd = 0xff57;
inline constexpr int kKeyF2 = 0xffbf;

inline bool isSelectAllKey(int key) {
    return key == 'a' || key == 'A';
}

// PageUp or PageDown held with Ctrl: no view's own key, an enclosing tab widget's.
inline bool isCtrlPageKey(int key, bool ctrl) {
    return ctrl && (key == kKeyPageUp || key == kKeyPageDown);
}

// Hands a press to the child widget under it (a scroll bar, an index widget);
// true when the child took it.
inline bool deliverToChildUnderCursor(KaWidget* view, MouseEvent* event) {
    KaWidget* child = view->getChildUnderCursor(event->x, event->y, nullptr);
    if (child == nullptr || child == view)
        return false;
    MouseEvent copy = KaWidget::mapMouseEventToChild_(*event, view, child);
    copy.setAccepted(false);
    KaCoreApplication::sendEvent(child, &copy);
    return copy.isAccepted();
}

// Steps of one wheel event: whole notches, at least one in the delta's direction.
inline long long wheelSteps(int delta) {
    const long long steps = static_cast<long long>(delta) / 120;
    if (steps != 0)
        return steps;
    return delta > 0 ? 1 : (delta < 0 ? -1 : 0);
}

} // namespace ka::views
