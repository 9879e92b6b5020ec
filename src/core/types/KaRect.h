#pragma once

// A rectangle in integer pixels: origin plus size. Sizes may be negative or
// zero; each user decides what such a rectangle means.
struct KaRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const KaRect&, const KaRect&) = default;
};
