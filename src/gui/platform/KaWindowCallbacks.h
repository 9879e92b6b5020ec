#pragma once

#include "gui/platform/KaKeyEvent.h"
#include "gui/platform/KaMouseEvent.h"
#include "gui/platform/KaPlatformPaintEvent.h"
#include "gui/platform/KaPlatformSize.h"

#include <functional>

// The functions through which the event pump reports to a window's owner. An
// empty member means the owner does not want that notification. Resize, paint and
// the close question are called at once inside the pump; the others are posted to
// the GUI loop on lane 1.
struct KaWindowCallbacks {
    std::function<void(const KaPlatformSize&)> onResize;
    std::function<void(const KaMouseEvent&)> onMousePress;
    std::function<void(const KaMouseEvent&)> onMouseDoubleClick;
    std::function<void(const KaMouseEvent&)> onMouseRelease;
    std::function<void(const KaMouseEvent&)> onMouseMove;
    std::function<void()> onMouseLeave;
    std::function<void(const KaMouseEvent&)> onMouseWheel;
    std::function<void(const KaKeyEvent&)> onKeyPress;
    std::function<void(const KaKeyEvent&)> onKeyRelease;
    std::function<void()> onClose;
    std::function<void(const KaPlatformPaintEvent&)> onPaint;
    // Never asked by the X11 backend.
    std::function<KaPlatformSize()> minimumSize;
    // True lets a close request go on; empty closes without asking.
    std::function<bool()> onCloseRequest;
};
