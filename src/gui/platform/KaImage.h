#pragma once

#include <cstdint>
#include <vector>

// An image value: straight (not premultiplied) 0xAARRGGBB pixels, row by row from the top,
// `width` values per row. The format value is carried for callers; painters do not read it.
struct KaImage {
    int width = 0;
    int height = 0;
    int format = 0;
    std::vector<std::uint32_t> pixels;

    bool isEmpty() const { return width <= 0 || height <= 0 || pixels.empty(); }
};
