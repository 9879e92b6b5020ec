#pragma once

#include "gui/platform/KaFont.h"

// XFontStruct is an anonymous Xlib typedef and cannot be declared ahead; only code
// that draws or measures with core fonts includes this header.
#include <X11/Xlib.h>

#include <string>

// Turns a KaFont into a loaded X core font, trying fixed fallbacks when the family
// is missing, and keeps the answer per display connection until that connection
// is shut down. Static members only; any thread.
class KaLinuxFontCache {
public:
    KaLinuxFontCache() = delete;

    struct Key {
        std::string family; // normalised: lower case, hyphens for blanks and underscores
        int pixelSize = 0;
        bool bold = false;
        bool italic = false;
        bool underline = false;

        bool operator<(const Key& other) const;
        friend bool operator==(const Key&, const Key&) = default;
    };

    // The loaded font, or null without a display or when nothing could be loaded.
    // Valid until the display's fonts are released.
    static XFontStruct* acquire(Display* display, const KaFont& font);
    // The XLFD pattern tried first for the key.
    static std::string buildPattern(const Key& key);
    static Key keyOf(const KaFont& font);
    // The family as UTF-8 (wide characters taken as UTF-16 code units); a family that
    // does not convert keeps its ASCII characters and turns every other into '?'.
    static std::string familyBytes(const std::u32string& family);

    // Frees every font loaded on the display and forgets them. Called before the
    // connection closes: a later connection may reuse the same address.
    static void releaseDisplay(Display* display);
    // For tests: how many keys the display has filed.
    static std::size_t entryCount(Display* display);
};
