#pragma once
// The pixels of a window read back from the X server, row by row, as colours. Used by the
// console's end-to-end tests on every screenshot they take; defined in KaWindowPixels.cpp,
// which is compiled optimised even in the sanitizer trees (see tests/CMakeLists.txt).
#include "core/types/KaColor.h"

#include <vector>

struct _XDisplay; // Xlib's Display; its header stays out, its macros break GoogleTest's

namespace kalyx::test {

// width x height colours, or none when the window could not be read.
std::vector<KaColor> kaWindowPixels(_XDisplay* display, unsigned long window, int width, int height);

} // namespace kalyx::test
