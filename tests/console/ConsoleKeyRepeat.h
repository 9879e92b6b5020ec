#pragma once

// The private Xvfb repeating a key held through XTEST as a user's keyboard does (after
// 660 ms, 25 times a second), for the span of a test.
#include "ConsoleEndToEnd.h"

namespace neritvpn::test::e2e {

// The server's key repeat as a user's keyboard has it, for the test's span.
class UserKeyRepeat {
public:
    explicit UserKeyRepeat(Display* display) : display_(display) {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        wasOn_ = state.global_auto_repeat == AutoRepeatModeOn;
        XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay_, &interval_);
        XAutoRepeatOn(display_);
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 660, 40);
        XSync(display_, False);
    }
    ~UserKeyRepeat() {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_, interval_);
        if (!wasOn_)
            XAutoRepeatOff(display_);
        XSync(display_, False);
    }
    UserKeyRepeat(const UserKeyRepeat&) = delete;
    UserKeyRepeat& operator=(const UserKeyRepeat&) = delete;

private:
    Display* display_;
    bool wasOn_ = true;
    unsigned int delay_ = 660;
    unsigned int interval_ = 40;
};

} // namespace neritvpn::test::e2e
