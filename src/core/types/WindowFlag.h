#pragma once

// Flags of a native window, combined in a KaFlagSet.
enum class WindowFlag : int {
    Window = 1,      // an ordinary top-level window
    Dialog = 2,      // a transient dialog window
    Popup = 4,       // a popup (menu, tool tip) placed by the application
    Frameless = 8,   // no window manager decoration
    StaysOnTop = 16, // kept above other windows
};
