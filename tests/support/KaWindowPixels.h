#pragma once
// The pixels of a window read back from the X server, row by row, as 0xRRGGBB values. Used
// by the console's end-to-end tests on every screenshot they take; defined in
// KaWindowPixels.cpp, which is compiled optimised even in the sanitizer trees (see
// tests/CMakeLists.txt).
#include <cstdint>
#include <vector>

struct _XDisplay; // Xlib's Display; its header stays out, its macros break GoogleTest's

namespace kalyx::test {

// Fills `pixels` with width x height values, reusing its memory; false (and `pixels` left
// as it was) when the window could not be read.
bool kaReadWindowPixels(_XDisplay* display, unsigned long window, int width, int height,
                        std::vector<std::uint32_t>& pixels);

} // namespace kalyx::test
