#pragma once

// The layout of one pixel of a platform image.
enum class KaPixelFormat : int {
    Default = 0, // stored as Argb32
    Rgb24 = 1,   // bytes red, green, blue
    Bgr24 = 2,   // bytes blue, green, red
    Argb32 = 3,  // one native 32-bit word 0xAARRGGBB
    Rgba32 = 4,  // one native 32-bit word 0xRRGGBBAA
};
