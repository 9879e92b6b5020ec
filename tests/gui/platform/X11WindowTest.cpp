/*
 * Drives platform windows against a real X server and checks the outcome from both ends. The
 * fixture's integration creates the windows, while a second connection, the peer, reads what the
 * server holds and sends events as another client would. Window callbacks write to a shared log,
 * which fills only as the program's events are pumped or its loop runs. So the tests compare
 * server state after a round trip, and stored state and callbacks after pumping.
 */
#include "X11PumpFixture.h"

#include "gui/platform/KaWindowClass.h"
#include "gui/platform/KaX11BackbufferStore.h"
#include "support/KaAnyLogCapture.h"
#include "support/KaX11WindowProperties.h"

#include <X11/Xatom.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace kalyx::test;

namespace {

class X11Window : public X11PumpTest {
protected:
    // Asks the server over the peer's connection, so the answer is independent of the size the
    // window object has stored.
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

    // Asks for a close the way a window manager does: a format 32 client message whose first long
    // is the delete atom. Atoms belong to the server, so the integration's atom is valid on the
    // peer's connection too.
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
    // The last pixel of a 200x120 window; with the one at 0,0 it shows that the background reaches
    // opposite corners.
    EXPECT_EQ(peer->pixel(id, 199, 119), 0xF9F9F9u);
    char* name = nullptr;
    XFetchName(peer->get(), id, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "test");
    XFree(name);
    window->setTitle("Zweiter Titel");
    // The title goes out on the integration's connection and is read on the peer's. Without this
    // round trip the peer could still read the old name.
    XSync(integration->display(), False);
    XFetchName(peer->get(), id, &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Zweiter Titel");
    XFree(name);
    window->hide();
    ASSERT_TRUE(pollUntil([&] { return !peer->isViewable(id); }, [&] { pumpOnce(); }));
}

// Every window names its program to the desktop, as a task bar groups and names it: its
// WM_CLASS is the names the program set, else RESOURCE_NAME or the program's file name and
// that name capitalised; _NET_WM_PID is the process and WM_CLIENT_MACHINE the machine.
TEST_F(X11Window, EveryWindowNamesItsProgramAndProcess) {
    const std::string program = program_invocation_short_name;
    ASSERT_FALSE(program.empty());
    std::string capitalised = program;
    // Only the first letter changes, as in "from-env" to "From-env". The cast matters because
    // toupper is undefined for negative char values.
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    const char* const resourceBefore = std::getenv("RESOURCE_NAME");
    // Copied into a string, because changing the environment below may invalidate the pointer
    // getenv returned.
    const std::optional<std::string> kept = resourceBefore ? std::optional<std::string>(resourceBefore) : std::nullopt;
    // The rows run from nothing set, through the environment alone, to names that override it. In
    // the last one only the instance is set, and the class follows from it: "demo-tool" gives
    // "Demo-tool".
    const struct {
        const char* resource; // RESOURCE_NAME, or none
        const char* instance; // set by the program ("" for none)
        const char* className;
        std::string wantInstance;
        std::string wantClass;
    } cases[] = {
        {nullptr, "", "", program, capitalised},
        {"from-env", "", "", "from-env", "From-env"},
        {"from-env", "demo-tool", "DemoTool", "demo-tool", "DemoTool"},
        {nullptr, "demo-tool", "", "demo-tool", "Demo-tool"},
    };
    char host[256] = {};
    // One byte less than the buffer, so the zero at its end survives even a name that fills the
    // rest.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wantInstance + "/" + c.wantClass);
        if (c.resource != nullptr)
            ::setenv("RESOURCE_NAME", c.resource, 1);
        else
            ::unsetenv("RESOURCE_NAME");
        // Set before the window is made, since the properties are read from that window straight
        // after its creation.
        KaWindowClass::set(c.instance, c.className);
        const Window id = makeWindow(120, 80, recordingCallbacks())->nativeHandle();
        XClassHint hint{};
        ASSERT_NE(XGetClassHint(peer->get(), id, &hint), 0) << "no WM_CLASS";
        EXPECT_STREQ(hint.res_name, c.wantInstance.c_str());
        EXPECT_STREQ(hint.res_class, c.wantClass.c_str());
        XFree(hint.res_name);
        XFree(hint.res_class);
        EXPECT_EQ(kaWindowProperty(peer->get(), id, "_NET_WM_PID", XA_CARDINAL),
                  std::vector<long>{static_cast<long>(getpid())});
        XTextProperty machine{};
        ASSERT_NE(XGetWMClientMachine(peer->get(), id, &machine), 0) << "no WM_CLIENT_MACHINE";
        // The property's length is its item count, so the string is built from that and not from a
        // terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(machine.value), machine.nitems), std::string(host));
        XFree(machine.value);
    }
    // The names and the environment are shared by the whole process, so later tests must find them
    // as they were. A variable that was absent is removed, not set to "".
    KaWindowClass::set("", "");
    if (kept)
        ::setenv("RESOURCE_NAME", kept->c_str(), 1);
    else
        ::unsetenv("RESOURCE_NAME");
}

// X does not allow a window without area, so the server gets 1x1 while the object keeps the 0 and
// -5 it was given. The damage uses the server's size, or there would be nothing to paint.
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

// X carries window sizes in 16 bits: a width of 70000 sent unclamped would arrive as 4464 (70000 -
// 65536).
TEST_F(X11Window, SizesSentToServerAreClampedStoredSizeFollowsServer) {
    // A new window opens no wider than the screen; a later resize may pass it.
    KaX11PlatformWindow* window = makeWindow(70000, 40, recordingCallbacks());
    const Window id = window->nativeHandle();
    const int screenWidth = DisplayWidth(integration->display(), integration->screen());
    EXPECT_EQ(serverSize(id), (KaPlatformSize{screenWidth, 40}));
    EXPECT_EQ(window->width(), screenWidth);
    window->resize(0, -3);
    // Makes the server carry out the resize, but leaves the ConfigureNotify unhandled in the
    // queue, which is why the stored width is still the old one below.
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
    // These coordinates are relative to the parent, so 30,40 holds as long as no window manager
    // puts a frame around the window.
    XWindowAttributes attributes{};
    XGetWindowAttributes(peer->get(), id, &attributes);
    EXPECT_EQ(attributes.x, 30);
    EXPECT_EQ(attributes.y, 40);
}

TEST_F(X11Window, CloseRequestAsksFirstAndMayVeto) {
    struct Case {
        const char* name;
        // Left empty, it stands for a window with no close question, which closes at once.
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
        // Waits for quiet rather than for a log entry, as the refusing and throwing rows must log
        // nothing.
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
        // The lock is held only in this block. The window's destruction below removes the entry
        // from the same store, and a std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(KaX11BackbufferStore::sharedBackbufferMutex_());
        auto& entry =
            KaX11BackbufferStore::sharedBackbuffers_()[KaX11BackbufferStore::keyOf(integration->display(), firstId)];
        entry.pixmap = XCreatePixmap(integration->display(), firstId, 10, 10, 24);
        entry.gc = XCreateGC(integration->display(), firstId, 0, nullptr);
    }
    // Destroys the first window, as the list is in creation order. From here `first` dangles, so
    // the checks use only its saved id.
    windows.erase(windows.begin());
    EXPECT_EQ(integration->findWindow(firstId), nullptr);
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(firstId).has_value());
    EXPECT_FALSE(KaX11BackbufferStore::contains(integration->display(), firstId));
    // Damage through a handle that still names the destroyed window is refused.
    KaWidgetPlatformAdapter::invalidateRect({firstId, integration->display()}, {0, 0, 5, 5});
    EXPECT_FALSE(KaWidgetPlatformAdapter::pendingWindow_(firstId).has_value());

    peer->sendKey(secondId, KeyPress, peer->keycodeFor('x'));
    ASSERT_TRUE(pumpUntilLogged(1));
    // 120 is both the keysym and the character code of 'x'. Being the first entry, it also shows
    // that the destroyed window logged nothing.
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
