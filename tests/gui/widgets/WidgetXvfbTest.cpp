#include "WidgetTestSupport.h"

#include "gui/platform/KaGuiApplication.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

using namespace kalyx::test;

namespace {

class WidgetXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)kWidgetPerfTraceOn;
        KaXvfbServer& server = KaXvfbServer::shared();
        ASSERT_TRUE(server.started()) << server.error();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
    }

    void TearDown() override { application.reset(); }

    // Pumps the window's events and the loop until the condition holds (5 s at most).
    bool pumpUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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

    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
};

TEST_F(WidgetXvfbTest, UpdatePaintsTheFillAndTheChildBorders) {
    KaWidget root(nullptr);
    auto* square = new KaWidget(&root);
    square->setGeometry(10, 10, 20, 12);
    square->setStyleSheet("border-width: 1px; border-color: #ff0000; background-color: #0000ff;");
    auto* rounded = new KaWidget(&root);
    rounded->setGeometry(40, 10, 20, 20);
    rounded->setStyleSheet("border-width: 1px; border-color: #ff0000; border-radius: 6px;");
    KaWidgetWindowHarness harness(integration, &root, 80, 40);
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > 0; }));
    const int before = harness.paints();
    root.update();
    ASSERT_TRUE(pumpUntil([&] { return harness.paints() > before; }));
    XSync(integration->display(), False);
    EXPECT_EQ(pixel(harness, 2, 2), (KaColor{249, 249, 249}));
    EXPECT_EQ(pixel(harness, 10, 10), (KaColor{255, 0, 0})); // square corner on the border
    EXPECT_EQ(pixel(harness, 15, 15), (KaColor{0, 0, 255}));
    EXPECT_EQ(pixel(harness, 10, 21), (KaColor{255, 0, 0}));
    EXPECT_EQ(pixel(harness, 40, 10), (KaColor{249, 249, 249})); // the rounded corner leaves the parent's fill
    EXPECT_EQ(pixel(harness, 50, 10), (KaColor{255, 0, 0}));
    EXPECT_EQ(pixel(harness, 50, 20), (KaColor{255, 255, 255}));
}

TEST_F(WidgetXvfbTest, TwoRealWindowsAreTwoFocusScopes) {
    KaWidget first(nullptr);
    KaWidget second(nullptr);
    auto* a = new KaWidget(&first);
    auto* b = new KaWidget(&second);
    KaWidgetWindowHarness one(integration, &first, 30, 30);
    KaWidgetWindowHarness two(integration, &second, 30, 30);
    EXPECT_EQ(a->focusScopeKey_().window, one.window()->nativeHandle());
    a->requestFocusOwnership_();
    b->requestFocusOwnership_();
    EXPECT_TRUE(a->getFocus());
    EXPECT_TRUE(b->getFocus());
    EXPECT_EQ(first.findFocusedWidgetInHierarchy_(), a);
    EXPECT_EQ(second.findFocusedWidgetInHierarchy_(), b);
}

} // namespace
