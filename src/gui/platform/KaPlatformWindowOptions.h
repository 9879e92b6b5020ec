#pragma once

#include <cstdint>

// Creation options filled by the window classes. The X11 backend reads modal and
// transientFor: a modal window is marked so for the window manager and, while it is up,
// is the only window of the program that takes keys and clicks.
struct KaPlatformWindowOptions {
    bool frameless = false;
    bool toolWindow = false;
    bool modal = false;
    // The native window this one stays over and belongs to (a dialog's owner); 0 for none.
    std::uint64_t transientFor = 0;
};
