#include "support/KaWindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstring>

namespace kalyx::test {

namespace {

// A 32-bit TrueColor image in this machine's byte order (what Xvfb serves at depth 24)
// whose rows can be copied as they are, rather than one XGetPixel call per pixel.
bool holdsRgbWords(const XImage& image) {
    const bool ownOrder = (image.byte_order == LSBFirst) == (std::endian::native == std::endian::little);
    return image.bits_per_pixel == 32 && ownOrder && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
           image.blue_mask == 0xFF;
}

} // namespace

bool kaReadWindowPixels(_XDisplay* display, unsigned long window, int width, int height,
                        std::vector<std::uint32_t>& pixels) {
    if (width <= 0 || height <= 0)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    pixels.resize(static_cast<std::size_t>(width) * height);
    std::uint32_t* out = pixels.data();
    const bool words = holdsRgbWords(*image);
    for (int y = 0; y < height; ++y, out += width) {
        if (words) {
            std::memcpy(out, image->data + static_cast<std::size_t>(y) * image->bytes_per_line,
                        static_cast<std::size_t>(width) * sizeof(std::uint32_t));
            for (int x = 0; x < width; ++x)
                out[x] &= 0xFFFFFF;
        } else {
            for (int x = 0; x < width; ++x)
                out[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return true;
}

} // namespace kalyx::test
