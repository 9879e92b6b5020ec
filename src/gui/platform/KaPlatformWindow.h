#pragma once

#include "gui/platform/KaX11Forward.h"

#include <cstdint>
#include <string>

// A native top-level window, owned by whoever asked the integration for it.
class KaPlatformWindow {
public:
    virtual ~KaPlatformWindow() = default;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void resize(int width, int height) = 0;
    virtual void move(int x, int y) = 0;
    // Asks for a repaint of the whole window; it arrives later as a paint callback.
    virtual void requestUpdate() = 0;
    // Makes the window belong to another native window, which it then stays over (a
    // dialog over the window it reports on); 0 for none. A platform without the notion
    // ignores it.
    virtual void setTransientFor(std::uint64_t window) { (void)window; }
    virtual std::uint64_t nativeHandle() const = 0;
    virtual Display* nativeDisplay() const = 0;
};
