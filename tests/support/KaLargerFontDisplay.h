#pragma once

// A connection of its own to the test's X server whose resources say Xft.dpi, as those of
// a desktop scaled for a user who reads larger say it: the font cache draws every font on
// it that many times larger than on the test's own connection (1.6 times for 153.6 dpi).
// Widgets told this display (nativeHandle.display) measure and hint as they would on such
// a desktop. The fonts loaded for it and the connection go when it does.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaX11ProcessSetup.h"
#include "support/KaXvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <string>

namespace kalyx::test {

class KaLargerFontDisplay {
public:
    explicit KaLargerFontDisplay(const std::string& dpi = "153.6")
        : display_(KaX11ProcessSetup::openDisplay(KaXvfbServer::shared().display().c_str())) {
        if (display_ == nullptr)
            return;
        XrmInitialize();
        // The display keeps the database; it is taken back and freed before the display closes.
        XrmSetDatabase(display_, XrmGetStringDatabase(("Xft.dpi: " + dpi + "\n").c_str()));
    }
    ~KaLargerFontDisplay() {
        if (display_ == nullptr)
            return;
        KaLinuxFontCache::releaseDisplay(display_);
        XrmDatabase database = XrmGetDatabase(display_);
        XrmSetDatabase(display_, nullptr);
        if (database != nullptr)
            XrmDestroyDatabase(database);
        XCloseDisplay(display_);
    }
    KaLargerFontDisplay(const KaLargerFontDisplay&) = delete;
    KaLargerFontDisplay& operator=(const KaLargerFontDisplay&) = delete;

    Display* get() const { return display_; }

private:
    Display* display_ = nullptr;
};

} // namespace kalyx::test
