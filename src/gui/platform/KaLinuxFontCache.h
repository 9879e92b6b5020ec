#pragma once

#include "gui/platform/KaFont.h"

#include "gui/platform/KaXftFont.h"

#include <string>
#include <vector>

// Turns a KaFont into a loaded font: an Xft font opened from a fontconfig pattern
// (the family, then "DejaVu Sans", then "sans-serif"; the core font "fixed" only when
// Xft opens nothing), loaded once per key and kept per display connection until
// that connection is shut down. The pattern goes through the user's font configuration
// (which may make every size larger) and is scaled by the display's Xft.dpi. Static
// members only; any thread.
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
    static KaXftFont* acquire(Display* display, const KaFont& font);
    // The XLFD pattern of the key, for the core road.
    static std::string buildPattern(const Key& key);
    // The fontconfig families asked for the key, most wanted first.
    static std::vector<std::string> familiesOf(const Key& key);
    // The pixel size a font is opened at: glyphs beyond it would cost the server
    // megabytes each, so larger keys are drawn at this size.
    static constexpr int kLargestPixelSize = 512;
    static Key keyOf(const KaFont& font);
    // Style pixels are those of a 96 dpi screen: a display whose resources set Xft.dpi (a
    // desktop scaled for a dense screen or for a user who reads larger) draws every font
    // that much larger. The factor for the resource's text, 1 without one or for a value
    // that is no plausible screen's (outside 24 to 960, or not a number).
    static double dpiScale(const char* dpi);
    static constexpr double kReferenceDpi = 96;
    static constexpr double kLeastDpi = 24;
    static constexpr double kMostDpi = 960;
    // The family as UTF-8 (wide characters taken as UTF-16 code units); a family that
    // does not convert keeps its ASCII characters and turns every other into '?'.
    static std::string familyBytes(const std::u32string& family);

    // Frees every font loaded on the display and forgets them. Called before the
    // connection closes: a later connection may reuse the same address.
    static void releaseDisplay(Display* display);
    // For tests: how many keys the display has filed.
    static std::size_t entryCount(Display* display);
};
