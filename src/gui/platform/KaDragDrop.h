#pragma once

#include "core/types/KaRect.h"
#include "core/types/KaString.h"
#include "gui/platform/KaFont.h"
#include "gui/platform/KaWidgetPlatformHandle.h"

class KaPainter;

// The label that follows the pointer while an item is dragged: a white rounded box
// with the item's text and a badge telling whether a drop is allowed. It owns no
// window: it reports its rectangles as damage of the drag's window and is painted
// by that window on top of its widgets. One per process; GUI thread only.
class KaDragDrop {
public:
    static KaDragDrop* instance();

    // Shows the label for a drag in the handle's window, pointer at (x, y) in its
    // coordinates. A handle without a window changes nothing.
    void begin(const KaWidgetPlatformHandle& handle, const KaString& text, const KaFont& font, int x, int y,
               bool showBadge, bool dropAllowed);
    void updatePosition(int x, int y);
    void end();
    // Paints the label through the painter while a drag is active.
    void paintOverlay(KaPainter* painter) const;
    // As above, only when the handle names the drag's window: the windows call this
    // form, so no window paints a label whose damage it never gets.
    void paintOverlay(KaPainter* painter, const KaWidgetPlatformHandle& handle) const;

    bool isActive() const { return active_; }
    const KaWidgetPlatformHandle& handle() const { return handle_; }
    const KaString& text() const { return text_; }
    bool dropAllowed() const { return dropAllowed_; }
    // The label's rectangle for the pointer at the stored position.
    KaRect labelRect() const { return overlayRect_(x_, y_); }

private:
    KaDragDrop() = default;
    KaRect overlayRect_(int x, int y) const;
    void invalidate_(const KaRect& rect) const;
    int textWidth_() const;

    KaWidgetPlatformHandle handle_;
    KaString text_;
    KaFont font_;
    int x_ = 0;
    int y_ = 0;
    bool showBadge_ = true;
    bool dropAllowed_ = true;
    bool active_ = false;
};
