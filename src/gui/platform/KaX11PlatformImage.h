#pragma once

#include "gui/platform/KaPlatformImage.h"

#include <cstdint>
#include <vector>

// The X11 platform image: pixels in client memory, rows of exactly `pitch` bytes.
class KaX11PlatformImage : public KaPlatformImage {
public:
    // Throws "Unsupported pixel format for X11 images." for a format outside 0..4 and
    // "Invalid size for X11 images." for negative sizes or more bytes than an int holds.
    KaX11PlatformImage(const KaPlatformSize& size, KaPixelFormat format);

    KaPlatformSize size() const override { return size_; }
    KaPixelFormat format() const override { return format_; }
    int pitch() const override { return pitch_; }
    std::uint8_t* pixels() override { return pixels_.empty() ? nullptr : pixels_.data(); }
    const std::uint8_t* pixels() const override { return pixels_.empty() ? nullptr : pixels_.data(); }
    void clear(std::uint32_t value) override;

    // 3 or 4; 0 for a format outside the enumeration.
    static int bytesPerPixel(KaPixelFormat format);

private:
    KaPlatformSize size_;
    KaPixelFormat format_ = KaPixelFormat::Argb32;
    int pitch_ = 0;
    std::vector<std::uint8_t> pixels_;
};
