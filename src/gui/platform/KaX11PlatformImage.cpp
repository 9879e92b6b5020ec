/*
 * Holds a zero-filled pixel buffer in one of four stored formats and fills it with a single
 * colour. The constructor checks format and size before it sets any member, and clear() relies on
 * the pitch and byte count fixed there.
 */
#include "gui/platform/KaX11PlatformImage.h"

#include <climits>
#include <cstring>
#include <stdexcept>

int KaX11PlatformImage::bytesPerPixel(KaPixelFormat format) {
    switch (format) {
    case KaPixelFormat::Rgb24:
    case KaPixelFormat::Bgr24:
        return 3;
    case KaPixelFormat::Default:
    case KaPixelFormat::Argb32:
    case KaPixelFormat::Rgba32:
        return 4;
    }
    return 0;
}

KaX11PlatformImage::KaX11PlatformImage(const KaPlatformSize& size, KaPixelFormat format) {
    const int bytes = bytesPerPixel(format);
    if (bytes == 0)
        throw std::runtime_error("Unsupported pixel format for X11 images.");
    // 64-bit products: a size whose byte count leaves int would wrap the pitch.
    const long long pitch = static_cast<long long>(bytes) * size.width;
    const long long total = pitch * size.height;
    // The signs need their own test: -2 by -3 at 4 bytes gives a total of 24, which passes the
    // limits.
    if (size.width < 0 || size.height < 0 || pitch > INT_MAX || total > INT_MAX)
        throw std::runtime_error("Invalid size for X11 images.");
    size_ = size;
    // Default is stored as Argb32, so clear() reaches its default branch for Argb32 alone.
    format_ = format == KaPixelFormat::Default ? KaPixelFormat::Argb32 : format;
    pitch_ = static_cast<int>(pitch);
    // A zero width or height is valid and leaves the buffer empty, so pixels() answers null.
    if (total > 0)
        pixels_.assign(static_cast<std::size_t>(total), 0);
}

void KaX11PlatformImage::clear(std::uint32_t value) {
    if (pixels_.empty() || size_.width <= 0 || size_.height <= 0)
        return;
    const std::uint8_t red = (value >> 16) & 0xFF;
    const std::uint8_t green = (value >> 8) & 0xFF;
    const std::uint8_t blue = value & 0xFF;
    // Rotates alpha from the top byte to the lowest: 0x80112233 becomes 0x11223380.
    const std::uint32_t rgba = (value << 8) | (value >> 24);
    for (int row = 0; row < size_.height; ++row) {
        std::uint8_t* out = pixels_.data() + static_cast<std::size_t>(row) * pitch_;
        for (int column = 0; column < size_.width; ++column) {
            switch (format_) {
            case KaPixelFormat::Rgb24:
                out[0] = red, out[1] = green, out[2] = blue;
                out += 3;
                break;
            case KaPixelFormat::Bgr24:
                out[0] = blue, out[1] = green, out[2] = red;
                out += 3;
                break;
            case KaPixelFormat::Rgba32:
                // Copies the word in the machine's byte order, unlike the 24-bit cases, which fix
                // the byte order and drop alpha.
                std::memcpy(out, &rgba, 4);
                out += 4;
                break;
            default:
                std::memcpy(out, &value, 4);
                out += 4;
                break;
            }
        }
    }
}
