#pragma once

// A GUI application with the X11 integration on the private Xvfb, for tests that paint
// widgets into real windows and read their pixels back.

// GoogleTest before Xlib: Xlib's None macro breaks GoogleTest's own None.
#include <gtest/gtest.h>

#include "core/types/KaColor.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaTestPictureFile.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kalyx::test {

// A pixel value as grabWindow gives it: 0xRRGGBB.
inline unsigned long rgb(int r, int g, int b) {
    return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | static_cast<unsigned long>(b);
}

class KaXvfbWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        KaXvfbServer& server = KaXvfbServer::shared();
        ASSERT_TRUE(server.started()) << server.error();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
    }

    void TearDown() override { application.reset(); }

    // Flushes damage and pumps the window's events and the loop until the condition holds.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            KaWidgetPlatformAdapter::flushDamage();
            XSync(integration->display(), False);
            integration->processPlatformEvents();
            pumpIdle(*application);
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The window's pixel at (x, y) as the server holds it; (-1, -1, -1) when it cannot be read.
    KaColor pixel(KaWidgetWindowHarness& harness, int x, int y) {
        XImage* image =
            XGetImage(integration->display(), harness.window()->nativeHandle(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {-1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF)};
    }

    // The window's w x h pixels as 0xRRGGBB values, row by row (empty when they cannot be read);
    // also saved as "<name>.ppm" beside the test program.
    std::vector<unsigned long> grabWindow(KaWidgetWindowHarness& harness, int w, int h, const std::string& name) {
        std::vector<unsigned long> pixels;
        XImage* image =
            XGetImage(integration->display(), harness.window()->nativeHandle(), 0, 0, w, h, AllPlanes, ZPixmap);
        if (image == nullptr)
            return pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        savePpm(name + ".ppm", w, h,
                [&pixels, w](int x, int y) { return pixels[static_cast<std::size_t>(y) * w + x]; });
        return pixels;
    }

    // Paints the root once more and waits until the server has the frame.
    void repaint(KaWidget& root, KaWidgetWindowHarness& harness) {
        const int before = harness.paints();
        root.update();
        ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
        XSync(integration->display(), False);
    }

    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
};

} // namespace kalyx::test
