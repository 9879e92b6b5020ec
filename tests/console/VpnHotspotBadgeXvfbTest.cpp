// The catalog row's badges painted by the X11 painter under the private Xvfb: the
// lock and spinner characters come out as glyphs, not as bytes or boxes.
// gtest first: Xlib's macros (None) would break its headers.
#include <gtest/gtest.h>

#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"

#include "core/types/KaJsonDocument.h"
#include "gui/platform/KaX11Painter.h"
#include "support/KaTestPictureFile.h"
#include "support/KaXvfbWindowFixture.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

using VpnHotspotBadgeXvfbTest = KaXvfbWindowFixture;

constexpr int kWidth = 320;
constexpr int kHeight = 200;

KaJsonArray badgeRowsOf(const std::string& json) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(KaString(json), error)) << error;
    return document.root().toArray();
}

} // namespace

TEST_F(VpnHotspotBadgeXvfbTest, LockBadgesAndSpinnerDrawTheirGlyphs) {
    VpnHotspotListModel model;
    model.pendingId = "p";
    model.update(badgeRowsOf(R"([{"id":"i","name":"Z\u00fcrich","subnet":"10.0.0.0/8"},{"id":"a"},{"id":"p"}])"), "i",
                 "a");
    VpnHotspotItemDelegate delegate;
    delegate.spinFrame = 3;

    KaWindowCallbacks callbacks;
    std::unique_ptr<KaPlatformWindow> window(integration->createWindow("badges", kWidth, kHeight, callbacks, {}));
    ASSERT_NE(window, nullptr);
    Display* display = integration->display();
    KaX11Painter painter;
    ASSERT_TRUE(painter.begin({{0, 0, kWidth, kHeight}, {kWidth, kHeight}, window->nativeHandle(), 0, display}));
    // Rows at y 0, 65 and 130: open lock (inspected), closed lock (active), spinner (pending).
    for (int row = 0; row < 3; ++row) {
        KaStyleOptionViewItem option;
        option.rect = {5, row * 65, 300, 60};
        delegate.paint(&painter, option, model.index(row, 0));
    }
    XSync(display, False);
    XImage* image = XGetImage(display, painter.backBuffer(), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::vector<unsigned long> pixels;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    painter.end();
    kalyx::test::savePpm("console-catalog-badges.ppm", kWidth, kHeight,
                         [&pixels](int x, int y) { return pixels[static_cast<std::size_t>(y) * kWidth + x]; });

    // The badge is at (266, row y + 5), 38 x 50; its fill is the colour at its inner edge.
    const auto glyphMask = [&](int rowY) {
        const int left = 266 + 19 - 10;
        const int top = rowY + 5 + 25 - 10;
        const unsigned long fill = pixels[static_cast<std::size_t>(rowY + 5 + 25) * kWidth + 266 + 3];
        std::vector<bool> mask;
        for (int y = top; y < top + 20; ++y)
            for (int x = left; x < left + 20; ++x)
                mask.push_back(pixels[static_cast<std::size_t>(y) * kWidth + x] != fill);
        return mask;
    };
    const auto count = [](const std::vector<bool>& mask) { return std::count(mask.begin(), mask.end(), true); };
    const std::vector<bool> open = glyphMask(0);
    const std::vector<bool> closed = glyphMask(65);
    const std::vector<bool> spinner = glyphMask(130);
    EXPECT_GT(count(open), 20) << "the open lock has glyph pixels";
    EXPECT_GT(count(closed), 20) << "the closed lock has glyph pixels";
    EXPECT_GT(count(spinner), 4) << "the braille spinner frame has glyph pixels";
    EXPECT_NE(open, closed) << "the two locks differ";
}
