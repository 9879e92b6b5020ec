#pragma once

#include <algorithm>

// Stands in for a top-level window's paint handling in widget tests: one native
// window whose paint callback opens a scoped platform painter, pushes the dirty
// rectangle as the clip, sends a PaintEvent to the root widget and pops the clip.
// Include before any X11 header (Xlib's macros collide with the event type names).
#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/PaintEvent.h"

#include <memory>
#include <string>

namespace kalyx::test {

class KaWidgetWindowHarness {
public:
    static KaRect cutToWindow_(const KaRect& dirty, int w, int h) {
        const int left = std::max(0, dirty.x);
        const int top = std::max(0, dirty.y);
        const int right = std::min(w, dirty.x + dirty.width);
        const int bottom = std::min(h, dirty.y + dirty.height);
        if (right <= left || bottom <= top)
            return {0, 0, w, h};
        return {left, top, right - left, bottom - top};
    }
    KaWidgetWindowHarness(KaX11PlatformIntegration* integration, KaWidget* root, int width, int height)
        : integration_(integration), root_(root) {
        KaWindowCallbacks callbacks;
        callbacks.onPaint = [this](const KaPlatformPaintEvent& e) { paint_(e); };
        window_.reset(integration_->createWindow("widgets", width, height, callbacks, {}));
        root_->setNativeWindowHandleRecursive(handle());
        root_->resize(width, height);
        window_->show();
    }

    KaWidgetPlatformHandle handle() const { return {window_->nativeHandle(), integration_->display()}; }
    KaPlatformWindow* window() const { return window_.get(); }
    int paints() const { return paints_; }

private:
    void paint_(const KaPlatformPaintEvent& e) {
        KaScopedPlatformPainter scoped(integration_, e);
        if (scoped.painter() == nullptr)
            return;
        // As the main window does: damage reaching past the window is cut at its edges.
        const KaRect dirty = cutToWindow_(e.dirtyRect, e.windowSize.width, e.windowSize.height);
        scoped->pushClipRect(dirty);
        PaintEvent event(scoped.painter(), dirty);
        KaCoreApplication::sendEvent(root_, &event);
        scoped->popClipRect();
        ++paints_;
    }

    KaX11PlatformIntegration* integration_;
    KaWidget* root_;
    std::unique_ptr<KaPlatformWindow> window_;
    int paints_ = 0;
};

} // namespace kalyx::test
