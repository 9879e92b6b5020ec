/*
 * Keeps the label that follows the pointer during a drag, with an optional badge that tells
 * whether a drop is allowed. begin(), updatePosition() and end() draw nothing: they invalidate the
 * area concerned and wake the GUI thread, and paintOverlay() draws the label from the stored
 * state. Damage and painting both take their rectangle from overlayRect_(), so they agree on the
 * place. One shared instance holds one drag at a time, tied to the window it began in.
 */
#include "gui/platform/KaDragDrop.h"
#include "core/types/KaSaturate.h"

#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"

#include <algorithm>

namespace {

constexpr KaColor kFill{255, 255, 255};
constexpr KaColor kAllowed{59, 130, 246};
constexpr KaColor kRefused{239, 68, 68};
constexpr KaColor kText{15, 23, 42};
constexpr KaColor kMark{255, 255, 255};
constexpr int kHeight = 26;
constexpr int kMaxWidth = 360;
constexpr int kDamageMargin = 1;

void wakeGuiThread() {
    // Without an application or a platform integration there is no thread to wake, and the call
    // does nothing.
    KaGuiApplication* application = KaGuiApplication::instance();
    if (application != nullptr && application->platformIntegration() != nullptr)
        application->platformIntegration()->wakeUpGuiThread();
}

} // namespace

KaDragDrop* KaDragDrop::instance() {
    // Built on the first call and kept until the program exits; callers get a pointer they do not
    // own.
    static KaDragDrop dragDrop;
    return &dragDrop;
}

void KaDragDrop::begin(const KaWidgetPlatformHandle& handle, const KaString& text, const KaFont& font, int x, int y,
                       bool showBadge, bool dropAllowed) {
    if (handle.window == 0)
        return;
    // The old drag is ended while handle_ and text_ still describe it, so its label is cleared
    // from the window it was shown in. A call without a window returns before this and leaves a
    // running drag alone.
    if (active_)
        end();
    handle_ = handle;
    text_ = text;
    font_ = font;
    x_ = x;
    y_ = y;
    showBadge_ = showBadge;
    dropAllowed_ = dropAllowed;
    active_ = true;
    // Has to follow the assignments, because the rectangle depends on the text, the font, the
    // badge and the window.
    invalidate_(overlayRect_(x_, y_));
}

void KaDragDrop::updatePosition(int x, int y) {
    if (!active_)
        return;
    // Taken before the position changes: the damage must cover the old label as well as the new
    // one, or the old one would stay on screen. An 80-pixel label moving from x 118 to 128 damages
    // x 118 with a width of 90, before the margin.
    const KaRect before = overlayRect_(x_, y_);
    x_ = x;
    y_ = y;
    const KaRect after = overlayRect_(x_, y_);
    const long long left = std::min(before.x, after.x);
    const long long top = std::min(before.y, after.y);
    const long long right = std::max<long long>(static_cast<long long>(before.x) + before.width,
                                                static_cast<long long>(after.x) + after.width);
    const long long bottom = std::max<long long>(static_cast<long long>(before.y) + before.height,
                                                 static_cast<long long>(after.y) + after.height);
    invalidate_({static_cast<int>(left), static_cast<int>(top),
                 static_cast<int>(std::clamp<long long>(right - left, 0, INT32_MAX)),
                 static_cast<int>(std::clamp<long long>(bottom - top, 0, INT32_MAX))});
}

void KaDragDrop::end() {
    if (!active_)
        return;
    // The rectangle is worked out before the reset, since it needs the text, and invalidate_()
    // does nothing once the handle is empty.
    invalidate_(overlayRect_(x_, y_));
    active_ = false;
    text_ = "";
    dropAllowed_ = true;
    handle_ = {};
}

void KaDragDrop::invalidate_(const KaRect& rect) const {
    if (handle_.window == 0)
        return;
    // The outline is stroked through the label's far edges (x + width, y + height),
    // one pixel outside the rectangle: a margin keeps that pixel in the damage, or
    // ending a drag would leave a trace of the border behind.
    const KaRect damage{rect.x - kDamageMargin, rect.y - kDamageMargin, rect.width + 2 * kDamageMargin,
                        rect.height + 2 * kDamageMargin};
    KaWidgetPlatformAdapter::invalidateRect(handle_, damage);
    wakeGuiThread();
}

int KaDragDrop::textWidth_() const {
    if (text_.empty())
        return 0;
    const int width = KaWidgetPlatformAdapter::textWidthUntil(
        handle_, text_, font_, text_.size(), static_cast<int>(std::min<std::size_t>(text_.size() * 7, INT32_MAX)));
    return std::max(0, width);
}

KaRect KaDragDrop::overlayRect_(int x, int y) const {
    const long long textWidth = textWidth_();
    // 20 is the 10-pixel inset on either side of the text. With a badge, 44 is made up of the left
    // inset of 10, a gap of 8, the 16-pixel badge and 10 to its right. paintOverlay() uses the
    // same numbers, so they have to change together.
    long long width = std::max<long long>(textWidth + (showBadge_ ? 44 : 20), 30);
    // Saturated: a pointer near the int limits must not overflow the label's corner.
    const auto corner = [](int v) { return kaSaturateToInt(v + 18LL); };
    if (handle_.window == 0)
        return {corner(x), corner(y), showBadge_ ? 44 : 30, kHeight};
    const KaRect client = KaWidgetPlatformAdapter::clientRect(handle_);
    // The label leaves 16 pixels of the client width free and stops at 360: a client 300 wide
    // allows 284, one 1000 wide allows 360.
    if (client.width > 0)
        width = std::min<long long>(width, std::min(std::max(client.width - 16, 1), kMaxWidth));
    else
        width = std::min<long long>(width, kMaxWidth);
    long long left = corner(x);
    long long top = corner(y);
    long long height = kHeight;
    if (client.width > 0 && client.height > 0) {
        // The size is cut to the client area first, so the upper bounds below cannot become
        // negative and the label stays inside. With a client 300 wide, an 80-pixel label and the
        // pointer at x 290, the corner at 308 moves back to 220.
        width = std::min<long long>(width, client.width);
        height = std::min(kHeight, client.height);
        left = std::min(std::max(left, 0LL), client.width - width);
        top = std::min(std::max(top, 0LL), client.height - height);
    }
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)};
}

void KaDragDrop::paintOverlay(KaPainter* painter, const KaWidgetPlatformHandle& handle) const {
    // Painting another window must not show the label. The display is compared too, because a
    // window number identifies a window only within its display.
    if (active_ && handle.window == handle_.window && handle.display == handle_.display)
        paintOverlay(painter);
}

void KaDragDrop::paintOverlay(KaPainter* painter) const {
    if (!active_ || painter == nullptr)
        return;
    const KaRect label = overlayRect_(x_, y_);
    const KaColor& accent = dropAllowed_ ? kAllowed : kRefused;
    painter->fillRoundedRect(label, 10, kFill, accent, 1);
    // When overlayRect_() had to narrow the label, the text area shrinks with it and the badge
    // keeps its place. With no room left, the text is skipped.
    const int textWidth = std::max(0, label.width - (showBadge_ ? 44 : 20));
    if (!text_.empty() && textWidth > 0) {
        const KaFlagSet<DrawTextFormat> flags =
            KaFlagSet<DrawTextFormat>(DrawTextFormat::VCenter) | KaFlagSet<DrawTextFormat>(DrawTextFormat::SingleLine);
        painter->drawText({label.x + 10, label.y, textWidth, label.height}, text_, flags, kText, font_);
    }
    if (!showBadge_)
        return;
    const KaRect badge{label.x + label.width - 26, label.y + (label.height - 16) / 2, 16, 16};
    painter->fillEllipse(badge, accent, accent, 0);
    // An allowed drop shows a plus sign, a refused one a diagonal stroke, so the badge can be told
    // apart by more than its colour.
    if (dropAllowed_) {
        const int cx = badge.x + 8;
        const int cy = badge.y + 8;
        painter->drawLine(cx - 4, cy, cx + 4, cy, kMark, 2);
        painter->drawLine(cx, cy - 4, cx, cy + 4, kMark, 2);
    } else {
        painter->drawLine(badge.x + 4, badge.y + 12, badge.x + 12, badge.y + 4, kMark, 2);
    }
}
