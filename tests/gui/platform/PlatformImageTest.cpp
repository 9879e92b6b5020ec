/*
 * Checks the in-memory images that the X11 integration creates for each pixel format: how they are
 * stored, how many bytes a row takes, what clear writes and which requests are refused. All the
 * images come from one helper that passes the format as a plain number, so that values outside the
 * enumeration can be tried too. No test needs an X server.
 */
#include "gui/platform/KaX11PlatformImage.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// The caller owns the image. The integration is a local that is gone on return, so the image has
// to work without it.
std::unique_ptr<KaPlatformImage> make(int width, int height, int format) {
    KaX11PlatformIntegration integration; // no display needed
    return std::unique_ptr<KaPlatformImage>(
        integration.createImage(KaPlatformSize{width, height}, static_cast<KaPixelFormat>(format)));
}

TEST(X11PlatformImage, LayoutPerFormat) {
    struct Case {
        int format;
        KaPixelFormat stored;
        int pitch;
    };
    // Rows have no padding: 3 pixels x 4 bytes = 12, or x 3 bytes = 9. Formats 0 and 3 are both
    // stored as Argb32.
    const Case cases[] = {{0, KaPixelFormat::Argb32, 12},
                          {1, KaPixelFormat::Rgb24, 9},
                          {2, KaPixelFormat::Bgr24, 9},
                          {3, KaPixelFormat::Argb32, 12},
                          {4, KaPixelFormat::Rgba32, 12}};
    for (const Case& c : cases) {
        auto image = make(3, 2, c.format);
        EXPECT_EQ(image->format(), c.stored) << c.format;
        EXPECT_EQ(image->pitch(), c.pitch) << c.format;
        EXPECT_EQ(image->size(), (KaPlatformSize{3, 2}));
        ASSERT_NE(image->pixels(), nullptr);
        // A new image starts zeroed over both of its rows.
        for (int i = 0; i < 2 * c.pitch; ++i)
            EXPECT_EQ(image->pixels()[i], 0) << c.format;
    }
}

TEST(X11PlatformImage, ClearWritesTheFormatsBytes) {
    // The colour is one word with alpha on top: alpha 11, red 22, green 33, blue 44. The formats
    // without alpha drop the 11.
    const std::uint32_t value = 0x11223344;
    struct Case {
        int format;
        std::vector<std::uint8_t> pixel;
    };
    // For Rgba32 alpha moves from the top of the word to the bottom. Copying the words with memcpy
    // gives the bytes in the machine's own order, so the expectation holds for either byte order;
    // the 24-bit formats have a fixed one.
    std::uint32_t rgba = 0x22334411;
    std::vector<std::uint8_t> rgbaBytes(4);
    std::memcpy(rgbaBytes.data(), &rgba, 4);
    std::vector<std::uint8_t> argbBytes(4);
    std::memcpy(argbBytes.data(), &value, 4);
    const Case cases[] = {
        {1, {0x22, 0x33, 0x44}}, {2, {0x44, 0x33, 0x22}}, {4, rgbaBytes}, {3, argbBytes}, {0, argbBytes}};
    for (const Case& c : cases) {
        auto image = make(3, 2, c.format);
        image->clear(value);
        const std::size_t size = c.pixel.size();
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 3; ++column) {
                // Rows are stepped by the pitch and columns by the pixel size, so a clear that
                // stops short of a row's end is noticed.
                const std::uint8_t* at = image->pixels() + row * image->pitch() + column * size;
                EXPECT_EQ(std::vector<std::uint8_t>(at, at + size), c.pixel) << c.format;
            }
        }
    }
}

// One zero side is enough to make the image empty, and it is accepted, unlike a negative side.
TEST(X11PlatformImage, EmptyImageHasNoPixels) {
    auto image = make(0, 5, 1);
    EXPECT_EQ(image->pitch(), 0);
    EXPECT_EQ(image->pixels(), nullptr);
    // The cast picks the read-only access, which has to answer null as well.
    EXPECT_EQ(static_cast<const KaPlatformImage&>(*image).pixels(), nullptr);
    image->clear(0xFFFFFFFF); // nothing to write
}

TEST(X11PlatformImage, RefusesUnknownFormatsAndImpossibleSizes) {
    // Turns the outcome into text, so that a missing exception shows up as a plain mismatch. An
    // exception of another type is not caught and fails the test.
    const auto message = [](int width, int height, int format) {
        try {
            make(width, height, format);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message(3, 2, 5), "Unsupported pixel format for X11 images.");
    EXPECT_EQ(message(3, 2, -1), "Unsupported pixel format for X11 images.");
    EXPECT_EQ(message(-3, 2, 1), "Invalid size for X11 images.");
    EXPECT_EQ(message(3, -2, 1), "Invalid size for X11 images.");
    EXPECT_EQ(message(-3, -2, 1), "Invalid size for X11 images.");
    // 70000 x 70000 is 4.9 billion pixels, more than a 32-bit int can count.
    EXPECT_EQ(message(70000, 70000, 3), "Invalid size for X11 images.");
    // Here the pixel count fits an int, but a row of 600000000 x 4 = 2.4 billion bytes does not.
    EXPECT_EQ(message(600000000, 1, 3), "Invalid size for X11 images.");
}

} // namespace
