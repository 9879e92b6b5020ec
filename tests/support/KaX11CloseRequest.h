#pragma once

// Sends a window the window manager's close request (a WM_DELETE_WINDOW client
// message), as a window manager would; the test servers run none.

// GoogleTest before Xlib, for every test that includes this header: Xlib's None macro
// breaks GoogleTest's own None.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>

namespace kalyx::test {

inline void sendCloseRequest(Display* display, std::uint64_t window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    XFlush(display);
}

} // namespace kalyx::test
