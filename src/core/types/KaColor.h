#pragma once

// An opaque RGB colour; channels are 0..255 when made by the style parsers.
// Opacity travels separately where it matters (style backgrounds, overlays).
struct KaColor {
    int red = 0;
    int green = 0;
    int blue = 0;

    friend bool operator==(const KaColor&, const KaColor&) = default;
};
