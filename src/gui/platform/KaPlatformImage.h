#pragma once

#include "gui/platform/KaPixelFormat.h"
#include "gui/platform/KaPlatformSize.h"

#include <cstdint>

// A pixel buffer of the platform, handed out by the integration's createImage.
class KaPlatformImage {
public:
    virtual ~KaPlatformImage() = default;

    virtual KaPlatformSize size() const = 0;
    virtual KaPixelFormat format() const = 0;
    // Bytes per row.
    virtual int pitch() const = 0;
    // The first byte, or null when the image has no pixels.
    virtual std::uint8_t* pixels() = 0;
    virtual const std::uint8_t* pixels() const = 0;
    // Fills every pixel with the colour 0xAARRGGBB in the image's layout.
    virtual void clear(std::uint32_t value) = 0;
};
