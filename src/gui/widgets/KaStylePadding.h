#pragma once

// Padding of the four sides in pixels, in the order top, right, bottom, left.
struct KaStylePadding {
    int top = 0;
    int right = 0;
    int bottom = 0;
    int left = 0;

    friend bool operator==(const KaStylePadding&, const KaStylePadding&) = default;
};
