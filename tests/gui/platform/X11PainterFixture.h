/*
 * Gives painter tests a 400 by 300 window and ways to read back what the server holds for a
 * drawable. SetUp builds on the pump fixture's integration and notes its display and a new window.
 * A test binds a painter to that window through a paint event, draws, and then reads the result
 * with grab or pixel. Both reduce pixels to 0xRRGGBB, so the counts and bounding boxes of Pixels
 * compare plain numbers.
 */
#pragma once

#include "X11PumpFixture.h"

#include "gui/platform/KaX11Painter.h"
#include "support/KaTestPictureFile.h"

#include <fstream>
#include <memory>

namespace kalyx::test {

// A window of the integration and readers of what the server holds: the back
// buffer (what was drawn) and the mapped window (what was presented).
class X11PainterTest : public X11PumpTest {
protected:
    // In the same 0xRRGGBB form as the values read back, so it can be compared with them directly.
    static constexpr unsigned long kBackground = 0xF9F9F9;

    void SetUp() override {
        X11PumpTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so without this check the
        // lines below would use an integration that may not be there.
        if (HasFatalFailure())
            return;
        display = integration->display();
        window = makeWindow(400, 300, {});
    }

    // The damaged area is the whole given size from the origin; the defaults match the window made
    // in SetUp.
    KaPlatformPaintEvent paintEvent(int width = 400, int height = 300) const {
        return {{0, 0, width, height}, {width, height}, window->nativeHandle(), 0, display};
    }

    std::unique_ptr<KaX11Painter> bound(int width = 400, int height = 300) {
        auto painter = std::make_unique<KaX11Painter>();
        // EXPECT, because ASSERT cannot be used in a function that returns a value; the painter is
        // returned even when begin fails.
        EXPECT_TRUE(painter->begin(paintEvent(width, height)));
        return painter;
    }

    // The whole area of a drawable as 0xRRGGBB values, row by row.
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<unsigned long> values;
        // Rows lie one after another: in a 400 wide grab, (3, 2) is value 2 * 400 + 3 = 803. x and
        // y must lie inside the grabbed area.
        unsigned long at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
        // The right and bottom edges of r are exclusive, and r must lie within the grabbed area.
        int count(const KaRect& r, unsigned long value) const {
            int n = 0;
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    n += at(x, y) == value ? 1 : 0;
            return n;
        }
        // The bounding box of the pixels other than that value; width 0 when none.
        KaRect boxExcept(unsigned long value) const {
            // The box starts inside out, so the first hit sets all four edges, and right stays -1
            // when nothing is found. Hits from x 10 to 14 give width 14 - 10 + 1 = 5.
            int left = width, top = height, right = -1, bottom = -1;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (at(x, y) != value) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return right < 0 ? KaRect{} : KaRect{left, top, right - left + 1, bottom - top + 1};
        }
        // The bounding box of the pixels of that value; width 0 when none.
        KaRect box(unsigned long value) const {
            int left = width, top = height, right = -1, bottom = -1;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (at(x, y) == value) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return right < 0 ? KaRect{} : KaRect{left, top, right - left + 1, bottom - top + 1};
        }
    };

    Pixels grab(std::uint64_t drawable, int width = 400, int height = 300) const {
        XSync(display, False);
        Pixels pixels{width, height, {}};
        XImage* image = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr)
            return pixels;
        pixels.values.reserve(static_cast<std::size_t>(width) * height);
        // Row by row, the order in which at() computes its index. The mask drops bits above the 24
        // colour bits.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.values.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }

    unsigned long pixel(std::uint64_t drawable, int x, int y) const {
        XSync(display, False);
        // The image holds just this one pixel, so it is read at (0, 0) below.
        XImage* image = XGetImage(display, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
        // The failure value has bits above the low 24, so it can never equal a masked pixel.
        if (image == nullptr)
            return 0xDEADBEEF;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

    void showAndWait(KaX11PlatformWindow* w) {
        w->show();
        // Viewability is asked over the peer's connection while ours is pumped. A timeout leaves
        // only this helper; the calling test goes on unless it checks for a fatal failure.
        ASSERT_TRUE(pollUntil([&] { return peer->isViewable(w->nativeHandle()); }, [&] { pumpOnce(); }));
    }

    // A screenshot for people, beside the test binary.
    static void savePpm(const std::string& name, const Pixels& pixels) {
        // The full name is needed, since this member hides the function of the same name in the
        // namespace.
        kalyx::test::savePpm(name, pixels.width, pixels.height, [&pixels](int x, int y) {
            return pixels.values[static_cast<std::size_t>(y) * pixels.width + x];
        });
    }

    Display* display = nullptr;
    KaX11PlatformWindow* window = nullptr;
};

} // namespace kalyx::test
