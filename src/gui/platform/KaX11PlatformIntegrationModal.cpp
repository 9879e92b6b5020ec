// Modal windows: marked for the window manager, the only window of the program that takes
// keys and clicks while up, and the one the focus goes back to.
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui/platform/KaX11PlatformWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>

void KaX11PlatformIntegration::markDialog_(std::uint64_t window, const KaPlatformWindowOptions& options) {
    if (display_ == nullptr || window == 0)
        return;
    const auto id = static_cast<Window>(window);
    if (options.transientFor != 0)
        XSetTransientForHint(display_, id, static_cast<Window>(options.transientFor));
    if (!options.modal)
        return;
    // Set before the first map, when a window manager reads them.
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display_, id, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog),
                    1);
    const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
    XChangeProperty(display_, id, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&modal),
                    1);
}

KaX11PlatformWindow* KaX11PlatformIntegration::activeModal() const {
    std::lock_guard<std::mutex> lock(windowsMutex_);
    return modalWindows_.empty() ? nullptr : modalWindows_.back();
}

void KaX11PlatformIntegration::modalShown_(KaX11PlatformWindow* window) {
    std::lock_guard<std::mutex> lock(windowsMutex_);
    // Shown again (raised), it is the newest.
    std::erase(modalWindows_, window);
    modalWindows_.push_back(window);
}

void KaX11PlatformIntegration::modalHidden_(const KaX11PlatformWindow* window) {
    std::lock_guard<std::mutex> lock(windowsMutex_);
    if (std::erase(modalWindows_, window) == 0 || !modalWindows_.empty())
        return;
    // The last modal window is gone: the windows mapped under it may take the focus again.
    for (auto& [id, other] : windows_)
        if (other != nullptr && other != window)
            other->markQuietMap_(false);
}

bool KaX11PlatformIntegration::inputBlocked_(const KaX11PlatformWindow& window) const {
    const KaX11PlatformWindow* modal = activeModal();
    return modal != nullptr && modal != &window;
}

void KaX11PlatformIntegration::handleFocusIn_(XEvent& event) {
    const XFocusChangeEvent& focus = event.xfocus;
    // A grab's focus is lent for its span (a window manager's key binding); the focus it
    // leaves behind comes as an event of its own.
    if (focus.mode == NotifyGrab || focus.detail == NotifyVirtual || focus.detail == NotifyNonlinearVirtual ||
        focus.detail == NotifyPointerRoot || focus.detail == NotifyDetailNone)
        return;
    KaX11PlatformWindow* window = findWindow(focus.window);
    KaX11PlatformWindow* modal = activeModal();
    if (window == nullptr || modal == nullptr || window == modal || display_ == nullptr)
        return;
    // Only a viewable window can take the focus; one a window manager has not mapped yet
    // is left alone.
    XWindowAttributes attributes{};
    const auto target = static_cast<Window>(modal->nativeHandle());
    if (XGetWindowAttributes(display_, target, &attributes) == 0 || attributes.map_state != IsViewable)
        return;
    XSetInputFocus(display_, target, RevertToParent, CurrentTime);
    XFlush(display_);
}
