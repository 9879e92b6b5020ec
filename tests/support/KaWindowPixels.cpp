#include "support/KaWindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kalyx::test {

std::vector<KaColor> kaWindowPixels(_XDisplay* display, unsigned long window, int width, int height) {
    std::vector<KaColor> pixels;
    if (width <= 0 || height <= 0)
        return pixels;
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long value = XGetPixel(image, x, y);
            pixels.push_back({static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                              static_cast<int>(value & 0xFF)});
        }
    XDestroyImage(image);
    return pixels;
}

} // namespace kalyx::test
