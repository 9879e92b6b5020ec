#pragma once

// What a window tells a window manager, read back from the test's X server.

// GoogleTest before Xlib, for every test that includes this header: Xlib's None macro
// breaks GoogleTest's own None.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace kalyx::test {

// A cardinal or atom list a window carries; empty when it carries none of that type.
inline std::vector<long> kaWindowProperty(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && actualType == type && format == 32)
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data != nullptr)
        XFree(data);
    return values;
}

// The window a window is transient for; 0 when none.
inline Window kaTransientFor(Display* display, Window window) {
    Window owner = 0;
    return XGetTransientForHint(display, window, &owner) != 0 ? owner : 0;
}

} // namespace kalyx::test
