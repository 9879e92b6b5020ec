#pragma once

// The set-up the widget benchmarks share: the GUI application with its X11 integration
// and one shown window of a fixed size on the private server, plus paints of a widget
// tree into that window through the real X11 painter.
#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaWindowCallbacks.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/PaintEvent.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>

#include <memory>

namespace gui_bench {

class BenchWindow {
public:
    BenchWindow(int width, int height, const KaWindowCallbacks& callbacks = {}) : width_(width), height_(height) {
        ensureServer();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        window.reset(integration->createWindow("bench", width, height, callbacks, {}));
        window->show();
    }

    // Makes root (and its children) draw into this window, at the window's size.
    void attach(KaWidget& root) const {
        root.setNativeWindowHandleRecursive({window->nativeHandle(), integration->display()});
        root.resize(width_, height_);
    }

    KaPlatformPaintEvent request(const KaRect& dirty) const {
        return {dirty, {width_, height_}, window->nativeHandle(), 0, integration->display()};
    }
    KaPlatformPaintEvent fullRequest() const { return request({0, 0, width_, height_}); }

    // One paint of target, presented when the painter ends; the caller syncs.
    void paint(KaWidget& target, const KaPlatformPaintEvent& request) const {
        KaScopedPlatformPainter painter(integration, request);
        PaintEvent event(painter.painter(), request.dirtyRect);
        KaCoreApplication::sendEvent(&target, &event);
    }

    // The same, clipped to the dirty rectangle as the window's own paint handler does.
    void paintClipped(KaWidget& target, const KaPlatformPaintEvent& request) const {
        KaScopedPlatformPainter painter(integration, request);
        if (painter.painter() == nullptr)
            return;
        painter->pushClipRect(request.dirtyRect);
        PaintEvent event(painter.painter(), request.dirtyRect);
        KaCoreApplication::sendEvent(&target, &event);
        painter->popClipRect();
    }

    // Waits until the server has done everything asked of it so far.
    void sync() const { XSync(integration->display(), False); }

    Display* display() const { return integration->display(); }

    // Destroyed in reverse: the window before the application that owns the integration.
    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<KaPlatformWindow> window;

private:
    int width_;
    int height_;
};

} // namespace gui_bench
