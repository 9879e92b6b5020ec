#pragma once
// A window's pixels read back from the X server, saved beside the test binary, with the
// look-ups the console's window tests make: a pixel, and the contrast of a widget's ink
// against the colour around it.

// GoogleTest before Xlib, for every test that includes this header: Xlib's None macro
// breaks GoogleTest's own None.
#include <gtest/gtest.h>

#include "core/types/KaColor.h"
#include "core/types/KaRect.h"
#include "support/KaContrastChecker.h"
#include "support/KaTestPictureFile.h"
#include "support/KaWindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace neritvpn::test {

class ConsoleScreenshot {
public:
    ConsoleScreenshot(Display* display, std::uint64_t window, int width, int height)
        : width_(width), height_(height), pixels_(spareBuffer()) {
        valid_ = kalyx::test::kaReadWindowPixels(display, window, width, height, pixels_);
        if (!valid_)
            pixels_.assign(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0), kNoPixel);
    }
    ConsoleScreenshot(const ConsoleScreenshot&) = default;
    ConsoleScreenshot(ConsoleScreenshot&&) noexcept = default;
    ConsoleScreenshot& operator=(const ConsoleScreenshot&) = default;
    // Swapped, so that the buffer this picture held goes back to the spares with `other`.
    ConsoleScreenshot& operator=(ConsoleScreenshot&& other) noexcept {
        std::swap(width_, other.width_);
        std::swap(height_, other.height_);
        pixels_.swap(other.pixels_);
        std::swap(valid_, other.valid_);
        return *this;
    }
    ~ConsoleScreenshot() { keepSpare(std::move(pixels_)); }

    // A picture saved by save(); not valid when the file is missing or not such a picture.
    static ConsoleScreenshot load(const std::string& path) {
        ConsoleScreenshot picture;
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0;
        int height = 0;
        int maximum = 0;
        if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255 || width <= 0 ||
            height <= 0)
            return picture;
        in.get();
        std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * height * 3);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
            return picture;
        picture.width_ = width;
        picture.height_ = height;
        picture.pixels_.resize(static_cast<std::size_t>(width) * height);
        for (std::size_t index = 0; index < picture.pixels_.size(); ++index)
            picture.pixels_[index] =
                std::uint32_t{bytes[index * 3]} << 16 | std::uint32_t{bytes[index * 3 + 1]} << 8 | bytes[index * 3 + 2];
        picture.valid_ = true;
        return picture;
    }

    bool valid() const { return valid_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Compared as bytes: the tests compare every shot they take, and an element-wise compare
    // is slow unoptimised.
    bool samePixels(const ConsoleScreenshot& other) const {
        return width_ == other.width_ && height_ == other.height_ && pixels_.size() == other.pixels_.size() &&
               std::memcmp(pixels_.data(), other.pixels_.data(), pixels_.size() * sizeof(std::uint32_t)) == 0;
    }

    // {-1, -1, -1} outside the picture and everywhere in one that could not be read.
    KaColor at(int x, int y) const {
        const std::uint32_t value = raw(x, y);
        if (value == kNoPixel)
            return {-1, -1, -1};
        return kalyx::test::kaColorFromRgb(value);
    }

    // Writes "<name>.ppm" beside the test program; the path written (empty on failure).
    std::string save(const std::string& name) const {
        // A pixel that could not be read is saved black.
        return kalyx::test::savePpm(name + ".ppm", width_, height_, pixels_);
    }

    // Whether some pixel of the rectangle has that colour.
    bool contains(const KaRect& rect, const KaColor& colour) const { return count(rect, colour) > 0; }

    // How many pixels of the rectangle have that colour.
    int count(const KaRect& rect, const KaColor& colour) const {
        const std::uint32_t wanted = packed(colour);
        int found = 0;
        for (int y = rect.y; y < rect.y + rect.height; ++y)
            for (int x = rect.x; x < rect.x + rect.width; ++x)
                found += raw(x, y) == wanted ? 1 : 0;
        return found;
    }

    // The contrast ratio of the ink in a rectangle against its commonest colour (the
    // background): the strongest ratio any pixel reaches. 1 when there is no ink.
    double inkContrast(const KaRect& rect) const { return ink(rect).ratio; }

    // The same with the colours it found, for the messages of failing checks.
    kalyx::test::KaInkContrast ink(const KaRect& rect) const {
        return kalyx::test::kaInkContrast([this](int x, int y) { return at(x, y); }, rect);
    }

    // Relative luminance of an sRGB colour.
    static double luminance(const KaColor& c) { return kalyx::test::kaRelativeLuminance(c); }

    // The pixels as 0xRRGGBB, row by row, kNoPixel where one could not be read.
    static constexpr std::uint32_t kNoPixel = 0xFF000000;
    const std::vector<std::uint32_t>& rgb() const { return pixels_; }

private:
    ConsoleScreenshot() = default;

    std::uint32_t raw(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return kNoPixel;
        return pixels_[static_cast<std::size_t>(y) * width_ + x];
    }
    // The value a colour has here: {-1, -1, -1} is kNoPixel, as at() says; any other colour
    // outside 0..255 gets a value no pixel holds.
    static std::uint32_t packed(const KaColor& colour) {
        const auto channel = [](int value) { return value >= 0 && value <= 255; };
        if (!channel(colour.red) || !channel(colour.green) || !channel(colour.blue))
            return colour == KaColor{-1, -1, -1} ? kNoPixel : kNoPixel - 1;
        return static_cast<std::uint32_t>(colour.red) << 16 | static_cast<std::uint32_t>(colour.green) << 8 |
               static_cast<std::uint32_t>(colour.blue);
    }

    // Tests take pictures many times a second while they wait. Under AddressSanitizer every
    // new buffer of a few megabytes is fresh memory, faulted in page by page, which cost a test
    // more CPU than reading the pixels did; so the buffers of pictures gone are reused.
    static std::vector<std::vector<std::uint32_t>>& spares() {
        thread_local std::vector<std::vector<std::uint32_t>> kept;
        return kept;
    }
    static std::vector<std::uint32_t> spareBuffer() {
        std::vector<std::vector<std::uint32_t>>& kept = spares();
        if (kept.empty())
            return {};
        std::vector<std::uint32_t> buffer = std::move(kept.back());
        kept.pop_back();
        return buffer;
    }
    static void keepSpare(std::vector<std::uint32_t>&& buffer) {
        std::vector<std::vector<std::uint32_t>>& kept = spares();
        if (buffer.capacity() > 0 && kept.size() < 4)
            kept.push_back(std::move(buffer));
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
    bool valid_ = false;
};

// Moves the pointer to the window's point and clicks the left button once.
inline void clickAt(Display* display, std::uint64_t window, int x, int y) {
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

// Whether the two pictures agree on every pixel of the region.
inline bool sameRegion(const ConsoleScreenshot& a, const ConsoleScreenshot& b, const KaRect& rect) {
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            if (!(a.at(x, y) == b.at(x, y)))
                return false;
    return true;
}

} // namespace neritvpn::test
