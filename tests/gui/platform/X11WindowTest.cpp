#include "X11PumpFixture.h"

#include "gui/platform/KaX11BackbufferStore.h"
#include "support/KaAnyLogCapture.h"

#include <stdexcept>

using namespace kalyx::test;

namespace {

class X11Window : public X11PumpTest {
protected:
    KaPlatformSize serverSize(Window window) {
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        XGetGeometry(peer->get(), window, &root, &x, &y, &width, &height, &border, &depth);
        return {static_cast<int>(width), static_cast<int>(height)};
    }

    void sendClose(Window window) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(peer->get(), "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(integration->wmDeleteWindowAtom());
        peer->sendEvent(window, close);
    }
};

TEST_F(X11Window, ShownWindowShowsItsBackground) {
    KaX11PlatformWindow* window = makeWindow(200, 120, recordingCallbacks());
    window->show();
    const Window id = window->nativeHandle();
    ASSERT_TRUE(pollUntil([&] { return peer->isViewable(id); }, [&] { pumpOnce(); }));
    EXPECT_EQ(peer->pixel(id, 0, 0), 0xF9F9F9u);
    EXPECT_EQ(peer->pixel(id, 199, 119), 0xF9F9F9u);
    char* name = nullptr;
    XFetchName(peer->get(), id, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "test");
    XFree(name);
    window->setTitle("Zweiter Titel");
    XSync(integration->display(), False);
    XFetchName(peer->get(), id, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Zweiter Titel");
    XFree(name);
    window->hide();
    ASSERT_TRUE(pollUntil([&] { return !peer->isViewable(id); }, [&] { pumpOnce(); }));
}

TEST_F(X11Window, DegenerateSizeMakesOnePixelWindowAndOneSmallPaint) {
    KaX11PlatformWindow* window = makeWindow(0, -5, recordingCallbacks());
    const Window id = window->nativeHandle();
    EXPECT_EQ(serverSize(id), (KaPlatformSize{1, 1}));
    EXPECT_EQ(window->width(), 0);
    EXPECT_EQ(window->height(), -5);
    window->requestUpdate();
    const auto record = KaWidgetPlatformAdapter::pendingWindow_(id);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->rect, (KaWidgetPlatformAdapter::DamageRect{0, 0, 1, 1}));
    // The loop flushes the damage and pumps the Expose back.
    ASSERT_TRUE(waitUntil([&] {
        application->exec(50000);
        return loggedCount() > 0;
    }));
    application->exec(200000); // and nothing more comes
    EXPECT_EQ(logged(), (std::vector<std::string>{"paint 0,0,1,1"}));
}

TEST_F(X11Window, SizesSentToServerAreClampedStoredSizeFollowsServer) {
    // A new window opens no wider than the screen; a later resize may pass it.
    KaX11PlatformWindow* window = makeWindow(70000, 40, recordingCallbacks());
    const Window id = window->nativeHandle();
    const int screenWidth = DisplayWidth(integration->display(), integration->screen());
    EXPECT_EQ(serverSize(id), (KaPlatformSize{screenWidth, 40}));
    EXPECT_EQ(window->width(), screenWidth);
    window->resize(0, -3);
    XSync(integration->display(), False);
    EXPECT_EQ(serverSize(id), (KaPlatformSize{1, 1}));
    EXPECT_EQ(window->width(), screenWidth); // until the ConfigureNotify is pumped
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged()[0], "resize 1x1");
    EXPECT_EQ(window->width(), 1);
    EXPECT_EQ(window->height(), 1);
    window->resize(70000, 40);
    XSync(integration->display(), False);
    EXPECT_EQ(serverSize(id), (KaPlatformSize{32767, 40}));
    window->move(30, 40);
    XSync(integration->display(), False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(peer->get(), id, &attributes);
    EXPECT_EQ(attributes.x, 30);
    EXPECT_EQ(attributes.y, 40);
}

TEST_F(X11Window, CloseRequestAsksFirstAndMayVeto) {
    struct Case {
        const char* name;
        std::function<bool()> question;
        bool closes;
    };
    const Case cases[] = {
        {"no question", {}, true},
        {"agrees", [] { return true; }, true},
        {"refuses", [] { return false; }, false},
        {"throws", []() -> bool { throw std::runtime_error("cannot decide"); }, false},
    };
    for (const Case& entry : cases) {
        clearLog();
        KaWindowCallbacks callbacks = recordingCallbacks();
        callbacks.onCloseRequest = entry.question;
        KaX11PlatformWindow* window = makeWindow(50, 50, callbacks);
        sendClose(window->nativeHandle());
        settle();
        const std::vector<std::string> expected =
            entry.closes ? std::vector<std::string>{"close"} : std::vector<std::string>{};
        EXPECT_EQ(logged(), expected) << entry.name;
    }
}

TEST_F(X11Window, DestroyingOneWindowLeavesTheOtherFlowing) {
    KaX11PlatformWindow* first = makeWindow(50, 50, recordingCallbacks());
    KaX11PlatformWindow* second = makeWindow(60, 60, recordingCallbacks());
    const Window firstId = first->nativeHandle();
    const Window secondId = second->nativeHandle();
    EXPECT_NE(firstId, secondId);
    EXPECT_EQ(integration->findWindow(firstId), first);
    EXPECT_EQ(integration->findWindow(secondId), second);

    // Damage and a back buffer for the first: both go with it.
    first->requestUpdate();
    {
        std::lock_guard<std::mutex> lock(KaX11BackbufferStore::sharedBackbufferMutex_());
        auto& entry =
            KaX11BackbufferStore::sharedBackbuffers_()[KaX11BackbufferStore::keyOf(integration->display(), firstId)];
        entry.pixmap = XCreatePixmap(integration->display(), firstId, 10, 10, 24);
        entry.gc = XCreateGC(integration->display(), firstId, 0, nullptr);
    }
    windows.erase(windows.begin());
    EXPECT_EQ(integration->findWindow(firstId), nullptr);
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(firstId).has_value());
    EXPECT_FALSE(KaX11BackbufferStore::contains(integration->display(), firstId));
    // Damage through a handle that still names the destroyed window is refused.
    KaWidgetPlatformAdapter::invalidateRect({firstId, integration->display()}, {0, 0, 5, 5});
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(firstId).has_value());

    peer->sendKey(secondId, KeyPress, peer->keycodeFor('x'));
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged()[0], "keypress sym120 char120");
}

TEST_F(X11Window, CreateWindowErrors) {
    KaX11PlatformIntegration closed;
    try {
        closed.createWindow("x", 10, 10, {}, {});
        FAIL() << "must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "X11 backend is not initialized.");
    }
}

} // namespace
