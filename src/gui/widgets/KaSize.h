#pragma once

// A width and height in pixels.
struct KaSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const KaSize&, const KaSize&) = default;
};
