// The event pump: drains the display connection and turns X events into the
// callbacks of the windows they belong to.
#include "gui/platform/KaX11PlatformIntegration.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaDebugMessage.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11ErrorLog.h"
#include "gui/platform/KaX11FlushDeferral.h"
#include "gui/platform/KaX11KeyText.h"
#include "gui/platform/KaX11PlatformWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr const char* kCategory = "ka.gui.platform.x11";
constexpr std::uint64_t kDoubleClickMs = 250;
constexpr int kDoubleClickDistance = 2;
// Xlib names buttons up to 5 only.
constexpr unsigned int kWheelLeftButton = 6;
constexpr unsigned int kWheelRightButton = 7;

// Posted on lane 1 when the thread has a loop, else called at once. The posted form
// holds a token of its window: input for a window destroyed meanwhile is dropped.
template <typename Callback, typename... Record>
void deliver(const KaX11PlatformWindow& window, const Callback& callback, const Record&... record) {
    if (!callback)
        return;
    KaCoreApplication* application = KaCoreApplication::instance(false);
    if (application == nullptr) {
        try {
            callback(record...);
        } catch (const std::exception& error) {
            KA_LOG_WARNING(kCategory) << "Window callback failed: " << error.what();
        } catch (...) {
            KA_LOG_WARNING(kCategory) << "Window callback failed with an unknown exception";
        }
        return;
    }
    std::weak_ptr<void> token = window.livenessToken();
    application->postEventOnLane(
        [token = std::move(token), callback, record...]() {
            if (token.expired())
                return;
            callback(record...);
        },
        KaFiberLane::Interactive);
}

// Runs a callback the pump calls at once; its exception is logged and the pump goes on.
template <typename Function>
bool runGuarded(const char* what, Function&& function) {
    try {
        function();
        return true;
    } catch (const std::exception& error) {
        KA_LOG_WARNING(kCategory) << what << " callback failed: " << error.what();
    } catch (...) {
        KA_LOG_WARNING(kCategory) << what << " callback failed with an unknown exception";
    }
    return false;
}

template <typename XInputEvent>
void readModifiers(const XInputEvent& event, bool& ctrl, bool& shift, bool& alt) {
    shift = (event.state & ShiftMask) != 0;
    ctrl = (event.state & ControlMask) != 0;
    alt = (event.state & Mod1Mask) != 0;
}

} // namespace

void KaX11PlatformIntegration::processPlatformEvents() {
    KaX11ErrorLog::flush();
    // A callback may shut the integration down: test the display on every round.
    // XPending flushes once the queue is drained, so the frames painted for the
    // events are left to it and go out together.
    while (display_ != nullptr && XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        // A repeat's release (a server without detectable repeats) goes no further.
        if ((event.type == KeyPress || event.type == KeyRelease) && !keyRepeat_.take(display_, event))
            continue;
        // A key of an unfinished compose sequence stays with the input method.
        if (inputMethod_ != nullptr && inputMethod_->filter(event))
            continue;
        const KaX11FlushDeferral deferral(display_);
        dispatchEvent_(event);
    }
    // Errors our own requests caused while handling the events.
    KaX11ErrorLog::flush();
}

void KaX11PlatformIntegration::dispatchEvent_(XEvent& event) {
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        handleKeyEvent(event, event.type == KeyPress);
        break;
    case ButtonPress:
    case ButtonRelease:
        handleMouseEvent(event, event.type == ButtonPress);
        break;
    case MotionNotify:
        handleMotionEvent(event);
        break;
    case LeaveNotify:
        handleLeaveEvent(event);
        break;
    case Expose:
        handleExposeEvent_(event);
        break;
    case ConfigureNotify:
        handleConfigureEvent_(event);
        break;
    case SelectionClear:
        handleSelectionClear_(event);
        break;
    case SelectionRequest:
        handleSelectionRequest_(event);
        break;
    case ClientMessage:
        handleClientMessage(event);
        break;
    case FocusIn:
        handleFocusIn_(event);
        break;
    case KeymapNotify:
        keyRepeat_.resync(event.xkeymap.key_vector);
        break;
    case MappingNotify:
        // Keeps XLookupString in step with a changed keyboard mapping.
        XRefreshKeyboardMapping(&event.xmapping);
        break;
    default:
        break;
    }
}

void KaX11PlatformIntegration::handleKeyEvent(XEvent& event, bool press) {
    KaX11PlatformWindow* window = findWindow(event.xkey.window);
    if (window == nullptr || inputBlocked_(*window))
        return;
    KaKeyEvent record;
    readModifiers(event.xkey, record.ctrl, record.shift, record.alt);
    readKey_(event, press, record);
    record.autoRepeat = press && keyRepeat_.lastPressRepeats();
    const KaWindowCallbacks& callbacks = window->callbacks();
    deliver(*window, press ? callbacks.onKeyPress : callbacks.onKeyRelease, record);
}

void KaX11PlatformIntegration::readKey_(XEvent& event, bool press, KaKeyEvent& record) {
    std::uint64_t keysym = 0;
    std::string text;
    // The input method reads presses only (Xlib leaves releases undefined for it);
    // releases, and every key of a window without a context, go through XLookupString.
    if (!press || inputMethod_ == nullptr || !inputMethod_->lookUpPress(event, keysym, text)) {
        char buffer[32] = {};
        KeySym symbol = NoSymbol;
        const int length = XLookupString(&event.xkey, buffer, 31, &symbol, nullptr);
        keysym = symbol;
        text.assign(buffer, static_cast<std::size_t>(length < 0 ? 0 : (length > 31 ? 31 : length)));
    }
    record.keyCode = static_cast<int>(keysym);
    if (record.ctrl || record.alt)
        return;
    if (const auto character = KaX11KeyText::character(text.data(), static_cast<int>(text.size()), keysym)) {
        record.character = *character;
        record.hasCharacter = true;
    }
}

bool KaX11PlatformIntegration::setDetectableAutoRepeat(bool on) {
    return keyRepeat_.setDetectable(display_, on);
}

void KaX11PlatformIntegration::handleMouseEvent(XEvent& event, bool press) {
    KaX11PlatformWindow* window = findWindow(event.xbutton.window);
    if (window == nullptr || inputBlocked_(*window))
        return;
    const XButtonEvent& button = event.xbutton;
    KaMouseEvent record;
    record.x = button.x;
    record.y = button.y;
    readModifiers(button, record.ctrl, record.shift, record.alt);
    const KaWindowCallbacks& callbacks = window->callbacks();

    // Buttons 4 and 5 are the wheel's notches, 6 and 7 its sideways tilt (or a touchpad's
    // sideways swipe): each press is one turn, and the release that follows it is no click.
    if (button.button >= Button4 && button.button <= kWheelRightButton) {
        if (!press)
            return;
        record.wheelDelta = button.button == Button4 || button.button == kWheelLeftButton ? 120 : -120;
        record.sideways = button.button >= kWheelLeftButton;
        deliver(*window, callbacks.onMouseWheel, record);
        return;
    }
    record.button = button.button == Button1 ? 1 : button.button == Button2 ? 3 : button.button == Button3 ? 2 : 4;

    bool doubleClick = false;
    if (press) {
        const std::uint64_t elapsed = static_cast<std::uint64_t>(button.time) - lastClickTime_;
        doubleClick = record.button == lastClickButton_ && elapsed <= kDoubleClickMs &&
                      std::abs(button.x - lastClickX_) <= kDoubleClickDistance &&
                      std::abs(button.y - lastClickY_) <= kDoubleClickDistance;
        if (!doubleClick)
            lastClickButton_ = record.button;
        lastClickTime_ = button.time;
        lastClickX_ = button.x;
        lastClickY_ = button.y;
    }
    record.clickCount = doubleClick ? 2 : 1;
    if (doubleClick)
        deliver(*window, callbacks.onMouseDoubleClick, record);
    deliver(*window, press ? callbacks.onMousePress : callbacks.onMouseRelease, record);
}

void KaX11PlatformIntegration::handleMotionEvent(XEvent& event) {
    KaX11PlatformWindow* window = findWindow(event.xmotion.window);
    if (window == nullptr)
        return;
    KaMouseEvent record;
    record.x = event.xmotion.x;
    record.y = event.xmotion.y;
    readModifiers(event.xmotion, record.ctrl, record.shift, record.alt);
    deliver(*window, window->callbacks().onMouseMove, record);
}

void KaX11PlatformIntegration::handleLeaveEvent(XEvent& event) {
    // Grabs, ungrabs and moves into a child window are not leaving.
    if (event.xcrossing.mode != NotifyNormal || event.xcrossing.detail == NotifyInferior)
        return;
    KaX11PlatformWindow* window = findWindow(event.xcrossing.window);
    if (window == nullptr)
        return;
    deliver(*window, window->callbacks().onMouseLeave);
}

void KaX11PlatformIntegration::handleExposeEvent_(XEvent& event) {
    // Every Expose, the server's or our own, ends the tracker's wait for the window.
    if (event.xexpose.window != 0)
        KaWidgetPlatformAdapter::finishSyntheticExpose(event.xexpose.window);
    KaX11PlatformWindow* window = findWindow(event.xexpose.window);
    if (window == nullptr || !window->callbacks().onPaint)
        return;
    KaPlatformPaintEvent paint;
    paint.dirtyRect = KaRect{event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height};
    paint.windowSize = KaPlatformSize{window->width(), window->height()};
    paint.window = window->nativeHandle();
    paint.drawable = window->nativeHandle();
    paint.display = window->nativeDisplay();
    // A copy: the handler may destroy the window it paints.
    const auto onPaint = window->callbacks().onPaint;
    runGuarded("Paint", [&] { onPaint(paint); });
}

void KaX11PlatformIntegration::handleConfigureEvent_(XEvent& event) {
    KaX11PlatformWindow* window = findWindow(event.xconfigure.window);
    if (window == nullptr)
        return;
    window->width_ = event.xconfigure.width;
    window->height_ = event.xconfigure.height;
    if (const auto onResize = window->callbacks().onResize) {
        const KaPlatformSize size{event.xconfigure.width, event.xconfigure.height};
        runGuarded("Resize", [&] { onResize(size); });
    }
    // A new size may have changed what the window's layout needs; the window may be gone.
    if (KaX11PlatformWindow* still = findWindow(event.xconfigure.window))
        runGuarded("Minimum size", [&] { still->publishMinimumSize(); });
    KaWidgetPlatformAdapter::flushDamage();
}

void KaX11PlatformIntegration::handleClientMessage(XEvent& event) {
    if (wmDeleteWindowAtom_ == 0 || static_cast<std::uint64_t>(event.xclient.data.l[0]) != wmDeleteWindowAtom_)
        return;
    KaX11PlatformWindow* window = findWindow(event.xclient.window);
    if (window == nullptr)
        return;
    if (const auto onCloseRequest = window->callbacks().onCloseRequest) {
        // A handler that throws has not agreed: the close is vetoed.
        bool accepted = false;
        runGuarded("Close request", [&] { accepted = onCloseRequest(); });
        if (!accepted)
            return;
        // The question may have destroyed the window.
        window = findWindow(event.xclient.window);
        if (window == nullptr)
            return;
    }
    deliver(*window, window->callbacks().onClose);
}
