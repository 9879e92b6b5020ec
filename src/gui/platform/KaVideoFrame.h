#pragma once

#include <cstdint>
#include <vector>

// A decoded video frame handed to a painter. No painter of this platform draws it;
// the record exists so that the drawing interface is complete.
struct KaVideoFrame {
    int width = 0;
    int height = 0;
    int format = 0;
    std::vector<std::uint8_t> data;
};
