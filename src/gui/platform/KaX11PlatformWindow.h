#pragma once

#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaWindowCallbacks.h"
#include "gui/platform/KaX11Forward.h"

#include <cstdint>
#include <memory>

class KaX11PlatformIntegration;

// A top-level X window made by KaX11PlatformIntegration::createWindow. It keeps a
// copy of its owner's callbacks, its graphics context and its last known size.
// Used and destroyed on the GUI thread. After the integration's shutdown it has no
// display and every operation does nothing.
class KaX11PlatformWindow : public KaPlatformWindow {
public:
    ~KaX11PlatformWindow() override;

    void show() override;
    void hide() override;
    void setTitle(const std::string& title) override;
    // Asks the server for the size, raised to the owner's minimum and clamped to
    // 1..32767; the stored size follows the server's ConfigureNotify.
    void resize(int width, int height) override;
    void move(int x, int y) override;
    void requestUpdate() override;
    void setTransientFor(std::uint64_t window) override;
    std::uint64_t nativeHandle() const override { return window_; }
    Display* nativeDisplay() const override { return display_; }

    int width() const { return width_; }
    int height() const { return height_; }
    // Made as a modal window (KaPlatformWindowOptions::modal).
    bool isModal() const { return modal_; }
    const KaWindowCallbacks& callbacks() const { return callbacks_; }
    // Expires when the window is destroyed; input posted for the window checks it.
    std::weak_ptr<void> livenessToken() const { return liveness_; }

    // Sizes sent to the server: at least 1, at most the protocol's 32767.
    static unsigned int serverExtent(int requested);
    // Tells the window manager the owner's minimum size (WM_NORMAL_HINTS), when it has
    // one and it changed since the last time: the user cannot shrink the window below it.
    void publishMinimumSize();
    int publishedMinimumWidth() const { return minimumWidth_; }
    int publishedMinimumHeight() const { return minimumHeight_; }

private:
    friend class KaX11PlatformIntegration;

    KaX11PlatformWindow(KaX11PlatformIntegration* integration, Display* display, const KaWindowCallbacks& callbacks,
                        int width, int height);
    bool isUsable() const { return display_ != nullptr && window_ != 0; }
    // Tells a window manager not to give the focus to a window mapped while a modal
    // window of the program is up (_NET_WM_USER_TIME 0), and takes the word back once
    // the last modal window has gone.
    void markQuietMap_(bool quiet);
    // Frees everything native while the integration still holds the display.
    void releaseNative_();

    KaX11PlatformIntegration* integration_ = nullptr;
    Display* display_ = nullptr;
    std::uint64_t window_ = 0;
    GC gc_ = nullptr;
    KaWindowCallbacks callbacks_;
    int width_ = 0;
    int height_ = 0;
    int minimumWidth_ = 0; // as last published; 0 before the first
    int minimumHeight_ = 0;
    bool modal_ = false;
    bool quietMap_ = false;
    std::shared_ptr<void> liveness_ = std::make_shared<int>(0);
};
