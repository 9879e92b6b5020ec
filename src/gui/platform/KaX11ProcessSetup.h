#pragma once

#include "gui/platform/KaX11Forward.h"

// What Xlib needs once per process before its first connection: thread support
// (XInitThreads) and error handlers that log instead of ending the process. Every
// connection of the process, test helpers' and benchmarks' included, opens through
// openDisplay, which sees to it.
class KaX11ProcessSetup {
public:
    KaX11ProcessSetup() = delete;

    // Runs once; later calls return at once. Any thread.
    static void ensure();

    // A new connection to the named display (nullptr: DISPLAY), set up so that closing it
    // leaves nothing behind that a later connection could meet; nullptr when none can be
    // made. Close it with XCloseDisplay.
    static Display* openDisplay(const char* name = nullptr);
};
