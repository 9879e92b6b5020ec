#pragma once

// Creation options filled by the window classes; the X11 backend accepts and ignores them.
struct KaPlatformWindowOptions {
    bool frameless = false;
    bool toolWindow = false;
    bool modal = false;
};
