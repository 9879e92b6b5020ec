/*
 * Carries out a top-level window's operations as Xlib requests, most of them skipped once the
 * display or the window id is gone. Showing publishes the minimum size, settles the window's place
 * under an active modal one and reports modal windows to the integration, which blocks input by
 * that record. Size flows the other way: resizing only asks the server, and the stored width and
 * height change when the integration handles ConfigureNotify. Teardown unregisters first, then
 * frees the native resources.
 */
#include "gui/platform/KaX11PlatformWindow.h"

#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11BackbufferStore.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

KaX11PlatformWindow::KaX11PlatformWindow(KaX11PlatformIntegration* integration, Display* display,
                                         const KaWindowCallbacks& callbacks, int width, int height)
    : integration_(integration), display_(display), callbacks_(callbacks), width_(width), height_(height) {}

KaX11PlatformWindow::~KaX11PlatformWindow() {
    // Must precede releaseNative_(), which zeroes the id that unregistering needs.
    if (integration_ != nullptr && window_ != 0)
        integration_->unregisterWindow_(window_, this);
    releaseNative_();
}

unsigned int KaX11PlatformWindow::serverExtent(int requested) {
    return static_cast<unsigned int>(std::clamp(requested, 1, 32767));
}

void KaX11PlatformWindow::releaseNative_() {
    if (display_ != nullptr) {
        if (gc_ != nullptr)
            XFreeGC(display_, gc_);
        gc_ = nullptr;
        if (window_ != 0) {
            // Its damage goes and later damage naming it is refused: an Expose sent
            // to a destroyed window would be a protocol error.
            KaWidgetPlatformAdapter::forgetWindow(window_);
            KaX11BackbufferStore::release(display_, window_);
            XDestroyWindow(display_, window_);
            XFlush(display_);
            window_ = 0;
        }
    }
    // From here isUsable() is false, and a second call, such as the destructor's after an earlier
    // release, finds nothing to free.
    display_ = nullptr;
}

void KaX11PlatformWindow::publishMinimumSize() {
    if (!isUsable() || !callbacks_.minimumSize)
        return;
    const KaPlatformSize least = callbacks_.minimumSize();
    const int w = static_cast<int>(serverExtent(least.width));
    const int h = static_cast<int>(serverExtent(least.height));
    // The stored pair starts at 0x0 while clamped values are at least 1, so the first call gets
    // past this test even for a minimum of 0x0, which is published as 1x1.
    if (w == minimumWidth_ && h == minimumHeight_)
        return;
    XSizeHints* hints = XAllocSizeHints();
    // The stored minimum is still the old one here, so the next call tries again.
    if (hints == nullptr)
        return;
    long supplied = 0;
    XGetWMNormalHints(display_, window_, hints, &supplied); // keep what others set
    hints->flags |= PMinSize;
    hints->min_width = w;
    hints->min_height = h;
    XSetWMNormalHints(display_, window_, hints);
    XFree(hints);
    minimumWidth_ = w;
    minimumHeight_ = h;
}

void KaX11PlatformWindow::show() {
    if (!isUsable())
        return;
    // Before the map: a window manager reads the hints when it takes the window.
    publishMinimumSize();
    const KaX11PlatformWindow* modal = integration_ != nullptr ? integration_->activeModal() : nullptr;
    const bool underModal = !modal_ && modal != nullptr && modal != this;
    // Set before the map request, so that the window manager finds the property when it handles
    // the window.
    markQuietMap_(underModal);
    XMapRaised(display_, window_);
    // A window mapped while a modal one is up stays under it: on top, it would hide the
    // one window that takes keys and clicks, and the program would look stuck.
    if (underModal)
        XRaiseWindow(display_, static_cast<Window>(modal->nativeHandle()));
    if (modal_ && integration_ != nullptr)
        integration_->modalShown_(this);
    XFlush(display_);
}

void KaX11PlatformWindow::hide() {
    if (!isUsable())
        return;
    XUnmapWindow(display_, window_);
    // May call markQuietMap_(false) on the other windows; the flush below sends those requests
    // too.
    if (modal_ && integration_ != nullptr)
        integration_->modalHidden_(this);
    XFlush(display_);
}

// Needs a live display and window, which it does not check, and leaves flushing to the caller.
void KaX11PlatformWindow::markQuietMap_(bool quiet) {
    if (quiet == quietMap_)
        return;
    quietMap_ = quiet;
    const Atom userTime = XInternAtom(display_, "_NET_WM_USER_TIME", False);
    if (!quiet) {
        XDeleteProperty(display_, window_, userTime);
        return;
    }
    // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a narrower
    // type would be read past its end.
    const long never = 0;
    XChangeProperty(display_, window_, userTime, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&never), 1);
}

void KaX11PlatformWindow::setTransientFor(std::uint64_t window) {
    if (!isUsable())
        return;
    if (window == 0)
        XDeleteProperty(display_, window_, XA_WM_TRANSIENT_FOR);
    else
        XSetTransientForHint(display_, window_, static_cast<Window>(window));
    XFlush(display_);
}

void KaX11PlatformWindow::setTitle(const std::string& title) {
    if (!isUsable())
        return;
    XStoreName(display_, window_, title.c_str());
}

void KaX11PlatformWindow::resize(int width, int height) {
    if (!isUsable())
        return;
    // Refreshes the minimum used below: with a minimum width of 300, a request for 100 asks the
    // server for 300.
    publishMinimumSize();
    XResizeWindow(display_, window_, serverExtent(std::max(width, minimumWidth_)),
                  serverExtent(std::max(height, minimumHeight_)));
}

void KaX11PlatformWindow::move(int x, int y) {
    if (!isUsable())
        return;
    XMoveWindow(display_, window_, x, y);
}

void KaX11PlatformWindow::requestUpdate() {
    if (!isUsable())
        return;
    // Covers the whole window at its last known size, with each side at least 1 so that the
    // rectangle is not empty.
    KaWidgetPlatformAdapter::invalidateRect(KaWidgetPlatformHandle{window_, display_},
                                            KaRect{0, 0, std::max(1, width_), std::max(1, height_)});
}
