#pragma once

#include "core/types/KaList.h"
#include "core/types/KaRect.h"
#include "core/types/KaString.h"
#include "gui/platform/KaPixelFormat.h"
#include "gui/platform/KaPlatformSize.h"
#include "gui/platform/KaPlatformWindowOptions.h"
#include "gui/platform/KaWindowCallbacks.h"

#include <string>

class KaGuiApplication;
class KaPlatformImage;
class KaPlatformPainter;
class KaPlatformWindow;

// The seam between the toolkit and the native window system: native windows, the
// event pump, the clipboard and the screen list. One instance per process, owned by
// the GUI application.
class KaPlatformIntegration {
public:
    virtual ~KaPlatformIntegration() = default;

    // Opens the native connection.
    virtual void initialize(KaGuiApplication* application) = 0;
    // Closes it and releases every native resource; safe at any time, more than once.
    virtual void shutdown() = 0;
    // A new native top-level window owned by the caller.
    virtual KaPlatformWindow* createWindow(const std::string& title, int width, int height,
                                           const KaWindowCallbacks& callbacks,
                                           const KaPlatformWindowOptions& options) = 0;
    // A new painter owned by the caller, unbound.
    virtual KaPlatformPainter* createPainter() = 0;
    // A new pixel buffer owned by the caller.
    virtual KaPlatformImage* createImage(const KaPlatformSize& size, KaPixelFormat format) = 0;

    // Handles every pending native event.
    virtual void processPlatformEvents() = 0;
    // Pushes buffered requests to the display server and makes the GUI loop look again.
    virtual void wakeUpGuiThread() = 0;
    virtual KaList<std::string> availableScreens() const = 0;
    // The part of the default screen windows may cover (the screen less a window
    // manager's panels), in root coordinates; empty when unknown.
    virtual KaRect workArea() const = 0;
    virtual std::string clipboardText() = 0;
    virtual void setClipboardText(const KaString& text) = 0;
    virtual const char* name() const = 0;
    // True while native events wait in the client's own queue, where readiness of
    // the connection can no longer announce them; the loop must not sleep then.
    virtual bool hasQueuedEvents() const = 0;
};
