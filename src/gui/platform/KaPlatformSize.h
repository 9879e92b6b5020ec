#pragma once

// A native window size in pixels.
struct KaPlatformSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const KaPlatformSize&, const KaPlatformSize&) = default;
};
