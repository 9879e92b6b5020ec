#include "gui/platform/KaX11KeyRepeat.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

bool KaX11KeyRepeat::setDetectable(Display* display, bool on) {
    Bool supported = False;
    if (display == nullptr)
        return detectable_ = false;
    const Bool now = XkbSetDetectableAutoRepeat(display, on ? True : False, &supported);
    detectable_ = supported == True && now == True;
    return detectable_;
}

bool KaX11KeyRepeat::take(Display* display, const XEvent& event) {
    const unsigned int code = event.xkey.keycode & 0xFF;
    // Repeats are the keyboard's: keys another client sends, and the input method's
    // composed presses (key code 0), hold nothing and never repeat.
    if (event.xkey.send_event || code == 0) {
        lastPressRepeats_ = false;
        return true;
    }
    if (event.type == KeyPress) {
        const bool afterItsRelease =
            !detectable_ && event.xkey.time != CurrentTime && code == releasedCode_ && event.xkey.time == releasedTime_;
        lastPressRepeats_ = held_.test(code) || afterItsRelease;
        held_.set(code);
        releasedTime_ = CurrentTime;
        return true;
    }
    if (event.type != KeyRelease)
        return true;
    // Only a server without detectable repeats pairs them: with them, a release and a
    // press at one time are a quick second press (XTEST sends such).
    if (!detectable_ && releaseOfRepeat_(display, event))
        return false;
    held_.reset(code);
    releasedCode_ = code;
    releasedTime_ = event.xkey.time;
    return true;
}

bool KaX11KeyRepeat::releaseOfRepeat_(Display* display, const XEvent& release) {
    // Events sent without a time (CurrentTime) are no server's repeats.
    if (display == nullptr || release.xkey.time == CurrentTime || XEventsQueued(display, QueuedAfterReading) == 0)
        return false;
    XEvent next{};
    XPeekEvent(display, &next);
    return next.type == KeyPress && next.xkey.keycode == release.xkey.keycode && next.xkey.time == release.xkey.time &&
           next.xkey.window == release.xkey.window;
}

void KaX11KeyRepeat::resync(const char* keys) {
    if (keys == nullptr)
        return;
    for (unsigned int code = 0; code < held_.size(); ++code)
        held_.set(code, (static_cast<unsigned char>(keys[code / 8]) >> (code % 8) & 1U) != 0);
}

void KaX11KeyRepeat::clear() {
    held_.reset();
    releasedTime_ = CurrentTime;
    lastPressRepeats_ = false;
}
