/*
 * Sends hand-made X events over a second connection and checks which window callbacks run, in what
 * order and with what values. The recording callbacks turn each call into a line of text, so most
 * tests send, pump until enough lines are logged, settle to catch surplus ones and compare. With
 * an application, key callbacks are posted and run later, whereas without one they run inside the
 * pump. Further tests cover destroyed windows, throwing callbacks, waking a sleeping loop and a
 * changed keyboard mapping.
 */
#include "X11PumpFixture.h"

#include "support/KaAnyLogCapture.h"

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kalyx::test;

namespace {

class X11EventPump : public X11PumpTest {};

TEST_F(X11EventPump, DoubleClickNeedsSameButtonWithin250MsAnd2Pixels) {
    struct Case {
        Time gap;
        int dx;
        int dy;
        unsigned int secondButton;
        bool isDouble;
    };
    // Both limits are inclusive: 250 ms and 2 pixels still count, 251 ms or 3 pixels do not. The
    // distance counts in either direction on each axis, so -2 passes and -3 fails.
    const Case cases[] = {
        {250, 2, 2, Button1, true},   {251, 0, 0, Button1, false}, {100, 3, 0, Button1, false},
        {100, 0, -3, Button1, false}, {0, -2, -2, Button1, true},  {100, 0, 0, Button3, false},
    };
    KaX11PlatformWindow* window = makeWindow(300, 200, recordingCallbacks());
    const Window id = window->nativeHandle();
    Time base = 100000;
    for (const Case& entry : cases) {
        clearLog();
        peer->sendButton(id, ButtonPress, Button1, 50, 60, base);
        peer->sendButton(id, ButtonPress, entry.secondButton, 50 + entry.dx, 60 + entry.dy, base + entry.gap);
        // A double click logs three lines: the first press, the double click, and then the second
        // press with a click count of 2.
        const std::size_t expected = entry.isDouble ? 3 : 2;
        ASSERT_TRUE(pumpUntilLogged(expected));
        // Pumps on after the expected lines have arrived, so that a surplus line would show in the
        // size check.
        settle();
        const auto lines = logged();
        ASSERT_EQ(lines.size(), expected) << "gap " << entry.gap << " dx " << entry.dx;
        const std::string at = std::to_string(50 + entry.dx) + "," + std::to_string(60 + entry.dy);
        if (entry.isDouble) {
            EXPECT_EQ(lines[1], "double " + at + " b1 n2 w0");
            EXPECT_EQ(lines[2], "press " + at + " b1 n2 w0");
        } else {
            // X numbers the right button 3, and the callbacks report it as 2.
            const int button = entry.secondButton == Button1 ? 1 : 2;
            EXPECT_EQ(lines[1], "press " + at + " b" + std::to_string(button) + " n1 w0") << "gap " << entry.gap;
        }
        base += 100000; // far from the last counted press
    }
}

TEST_F(X11EventPump, ButtonsMapAndWheelTurns) {
    KaX11PlatformWindow* window = makeWindow(300, 200, recordingCallbacks());
    const Window id = window->nativeHandle();
    // Each press, then its release: the wheel's notches (4, 5) and its sideways tilt (6, 7)
    // are turns whose releases are dropped; every other button is pressed and released.
    struct Case {
        unsigned int button;
        const char* press;
        const char* release; // nullptr: dropped
    };
    // The middle and right buttons change numbers (X 2 is b3, X 3 is b2), and 8 and 9 both become
    // b4. A wheel step is 120, positive for 4 and 6, negative for 5 and 7, and carries no button
    // or click count.
    const Case cases[] = {
        {Button2, "press 5,6 b3 n1 w0", "release 5,6 b3 n1 w0"},
        {Button3, "press 5,6 b2 n1 w0", "release 5,6 b2 n1 w0"},
        {Button4, "wheel 5,6 b0 n0 w120", nullptr},
        {Button5, "wheel 5,6 b0 n0 w-120", nullptr},
        {6, "wheel 5,6 b0 n0 w120 sideways", nullptr},
        {7, "wheel 5,6 b0 n0 w-120 sideways", nullptr},
        {8, "press 5,6 b4 n1 w0", "release 5,6 b4 n1 w0"},
        {9, "press 5,6 b4 n1 w0", "release 5,6 b4 n1 w0"},
    };
    Time time = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE("X button " + std::to_string(c.button));
        clearLog();
        // Ten seconds between presses keep them from joining into a double click, so each press
        // reports n1.
        peer->sendButton(id, ButtonPress, c.button, 5, 6, time += 10000);
        peer->sendButton(id, ButtonRelease, c.button, 5, 6, time += 10);
        // A motion after them marks the end of what the pair gave.
        XEvent motion{};
        motion.xmotion.type = MotionNotify;
        motion.xmotion.window = id;
        motion.xmotion.x = 1;
        motion.xmotion.y = 2;
        peer->sendEvent(id, motion);
        // Waits for the closing move line instead of a number of lines, because a dropped release
        // logs nothing that could be counted. The rfind from position 0 tests for a prefix.
        ASSERT_TRUE(
            pollUntil([&] { return !logged().empty() && logged().back().rfind("move", 0) == 0; }, [&] { pumpOnce(); }));
        std::vector<std::string> expected{c.press};
        if (c.release != nullptr)
            expected.push_back(c.release);
        expected.push_back("move 1,2 b0 n0 w0");
        EXPECT_EQ(logged(), expected);
    }
    // The modifiers held come along.
    clearLog();
    // A release without a press before it is still delivered, with the modifiers taken from the
    // event's own state.
    peer->sendButton(id, ButtonRelease, 8, 5, 6, time += 10000, ControlMask | ShiftMask | Mod1Mask);
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged()[0], "release 5,6 b4 n1 w0 ctrl shift alt");
    clearLog();
    peer->sendButton(id, ButtonPress, 7, 5, 6, time += 10000, ShiftMask);
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged()[0], "wheel 5,6 b0 n0 w-120 sideways shift");
}

TEST_F(X11EventPump, MotionAndLeave) {
    KaX11PlatformWindow* window = makeWindow(300, 200, recordingCallbacks());
    const Window id = window->nativeHandle();
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = id;
    motion.xmotion.x = 17;
    motion.xmotion.y = 23;
    motion.xmotion.state = ShiftMask;
    peer->sendEvent(id, motion);
    auto leave = [&](int mode, int detail) {
        XEvent event{};
        event.xcrossing.type = LeaveNotify;
        event.xcrossing.window = id;
        event.xcrossing.mode = mode;
        event.xcrossing.detail = detail;
        peer->sendEvent(id, event);
    };
    // Only the third leave is a real one. The first comes from a pointer grab, and the second
    // means that the pointer went into a child window, so it is still within this one.
    leave(NotifyGrab, NotifyAncestor);
    leave(NotifyNormal, NotifyInferior);
    leave(NotifyNormal, NotifyAncestor);
    ASSERT_TRUE(pumpUntilLogged(2));
    // The two expected lines may be there before a wrongly reported leave, so the pump runs on
    // before the comparison.
    settle();
    EXPECT_EQ(logged(), (std::vector<std::string>{"move 17,23 b0 n0 w0 shift", "leave"}));
}

TEST_F(X11EventPump, KeysGiveKeysymAndTextUnlessCtrlOrAlt) {
    KaX11PlatformWindow* window = makeWindow(300, 200, recordingCallbacks());
    const Window id = window->nativeHandle();
    const unsigned int a = peer->keycodeFor(XK_a);
    // Keycode 0 means that the server's keymap has no key for this keysym, and the events below
    // would then be meaningless.
    ASSERT_NE(a, 0u);
    peer->sendKey(id, KeyPress, a);
    peer->sendKey(id, KeyPress, a, ShiftMask);
    peer->sendKey(id, KeyPress, a, ControlMask);
    peer->sendKey(id, KeyRelease, a, Mod1Mask);
    ASSERT_TRUE(pumpUntilLogged(4));
    // Shift changes the keysym itself, from 97 to 65. Ctrl and Alt keep the keysym but suppress
    // the character, on presses and releases alike.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "keypress sym97 char97",
                            "keypress sym65 char65 shift",
                            "keypress sym97 nochar ctrl",
                            "keyrelease sym97 nochar alt",
                        }));
}

TEST_F(X11EventPump, ExposeSeriesPaintsEachRectangle) {
    KaX11PlatformWindow* window = makeWindow(300, 200, recordingCallbacks());
    const Window id = window->nativeHandle();
    // In X the count tells how many Expose events of the series are still to follow, so it runs
    // down to 0. The x of 20, 10 and 0 tells the rectangles apart and shows that they are neither
    // merged nor held back until the last.
    for (int count = 2; count >= 0; --count) {
        XEvent event{};
        event.xexpose.type = Expose;
        event.xexpose.window = id;
        event.xexpose.x = count * 10;
        event.xexpose.y = 5;
        event.xexpose.width = 7;
        event.xexpose.height = 8;
        event.xexpose.count = count;
        peer->sendEvent(id, event);
    }
    ASSERT_TRUE(pumpUntilLogged(3));
    EXPECT_EQ(logged(), (std::vector<std::string>{"paint 20,5,7,8", "paint 10,5,7,8", "paint 0,5,7,8"}));
    EXPECT_EQ(lastPaint.window, id);
    // The drawable is the window itself, and the size below is that of the whole window, not of
    // the 7 by 8 rectangle exposed.
    EXPECT_EQ(lastPaint.drawable, id);
    EXPECT_EQ(lastPaint.display, integration->display());
    EXPECT_EQ(lastPaint.windowSize, (KaPlatformSize{300, 200}));
}

TEST_F(X11EventPump, EventsForUnknownWindowsAndForeignMessagesAreDropped) {
    KaX11PlatformWindow* window = makeWindow(300, 200, recordingCallbacks());
    const Window unknown = integration->clipboardWindow(); // ours, but not in the table
    peer->sendKey(unknown, KeyPress, peer->keycodeFor(XK_a));
    peer->sendButton(unknown, ButtonPress, Button1, 1, 1, 5);
    XEvent foreign{};
    foreign.xclient.type = ClientMessage;
    foreign.xclient.window = window->nativeHandle();
    foreign.xclient.message_type = XInternAtom(peer->get(), "WM_PROTOCOLS", False);
    foreign.xclient.format = 32;
    // The message has the type and format of a window manager protocol but names another protocol
    // than closing, so it must not run the close callback.
    foreign.xclient.data.l[0] = static_cast<long>(XInternAtom(peer->get(), "_NET_WM_PING", False));
    peer->sendEvent(window->nativeHandle(), foreign);
    // Nothing is expected, so there is no number of lines to wait for; the pump just runs until
    // things have settled.
    settle();
    EXPECT_TRUE(logged().empty());
}

TEST_F(X11EventPump, InputQueuedForDestroyedWindowRunsNothing) {
    auto owner = std::make_shared<std::vector<int>>();
    KaWindowCallbacks callbacks;
    std::weak_ptr<std::vector<int>> weakOwner = owner;
    // The callback uses its owner through a raw pointer, as a widget would.
    std::vector<int>* raw = owner.get();
    std::atomic<int> delivered{0};
    callbacks.onKeyPress = [raw, &delivered](const KaKeyEvent& e) {
        raw->push_back(e.keyCode);
        ++delivered;
    };
    KaX11PlatformWindow* window = makeWindow(100, 100, callbacks);
    const Window id = window->nativeHandle();
    peer->sendKey(id, KeyPress, peer->keycodeFor(XK_a));
    // Both syncs are needed to have the key press in our own queue before the pump runs: this one
    // delivers it to the server, the next one reads it in.
    XSync(peer->get(), False);
    XSync(integration->display(), False);
    integration->processPlatformEvents(); // posted, not yet run
    // Destroys the window between posting and running the call. The call must then be dropped,
    // because the raw pointer it holds dangles once the owner is reset.
    windows.clear();
    owner.reset(); // the owner goes with its window
    // Runs the calls still posted, which is the moment a stale callback would fire.
    pumpIdle(*application);
    EXPECT_EQ(delivered.load(), 0);
}

TEST_F(X11EventPump, WithoutCoreApplicationEveryCallbackRunsInsideThePump) {
    std::thread([&] {
        KaX11PlatformIntegration local;
        // A null application leaves nobody to post to, so processPlatformEvents has to run the
        // callbacks itself; no application is pumped in this test.
        local.initialize(nullptr);
        std::vector<std::string> calls;
        KaWindowCallbacks callbacks;
        callbacks.onKeyPress = [&](const KaKeyEvent&) { calls.push_back("key"); };
        callbacks.onMousePress = [&](const KaMouseEvent&) { calls.push_back("press"); };
        callbacks.onClose = [&] { calls.push_back("close"); };
        // Declared after the integration and therefore destroyed before it, while the connection
        // is still open.
        std::unique_ptr<KaPlatformWindow> window(local.createWindow("sync", 50, 50, callbacks, {}));
        const Window id = window->nativeHandle();
        // The window must exist on the server before another connection names it in an event.
        XSync(local.display(), False);
        PeerDisplay otherPeer;
        otherPeer.sendKey(id, KeyPress, otherPeer.keycodeFor(XK_b));
        otherPeer.sendButton(id, ButtonPress, Button1, 3, 3, 10);
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = id;
        close.xclient.format = 32;
        // The close request is recognised by this atom in the first data word; the message type
        // stays 0 here.
        close.xclient.data.l[0] = static_cast<long>(local.wmDeleteWindowAtom());
        otherPeer.sendEvent(id, close);
        XSync(otherPeer, False);
        XSync(local.display(), False);
        // One pass has to deliver all three events, in the order in which they were sent.
        local.processPlatformEvents();
        EXPECT_EQ(calls, (std::vector<std::string>{"key", "press", "close"}));
    }).join();
}

TEST_F(X11EventPump, PeerKeyPressWakesSleepingLoop) {
    KaWindowCallbacks callbacks;
    callbacks.onKeyPress = [this](const KaKeyEvent&) { application->exit(7); };
    KaX11PlatformWindow* window = makeWindow(100, 100, callbacks);
    const Window id = window->nativeHandle();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // Gives the loop time to fall asleep first, so that the key press has to wake it through
        // the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PeerDisplay other;
        other.sendKey(id, KeyPress, other.keycodeFor(XK_c));
        XSync(other, False);
    });
    std::thread guard([&] {
        for (int i = 0; i < 2000 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.load())
            application->exit(99); // the test fails instead of hanging
    });
    const int code = application->exec(0);
    // Set before joining, so that the guard leaves at its next 10 ms step instead of waiting out
    // its 20 seconds.
    done.store(true);
    sender.join();
    guard.join();
    EXPECT_EQ(code, 7);
}

TEST_F(X11EventPump, ThrowingSynchronousCallbacksAreLoggedAndPumpGoesOn) {
    KaAnyLogCapture capture;
    KaWindowCallbacks callbacks = recordingCallbacks();
    callbacks.onPaint = [](const KaPlatformPaintEvent&) { throw std::runtime_error("paint broke"); };
    // An int is not derived from std::exception, so a handler for that type alone would let it
    // through.
    callbacks.onResize = [](const KaPlatformSize&) { throw 42; };
    KaX11PlatformWindow* window = makeWindow(100, 100, callbacks);
    const Window id = window->nativeHandle();
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.window = id;
    expose.xexpose.width = 5;
    expose.xexpose.height = 5;
    peer->sendEvent(id, expose);
    window->resize(120, 90);
    XFlush(integration->display());
    // Sent after the events whose callbacks throw; its arrival shows that the pump outlived them.
    peer->sendKey(id, KeyPress, peer->keycodeFor(XK_d));
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged()[0], "keypress sym100 char100");
    const auto messages = capture.messages("ka.gui.platform.x11");
    bool paintLogged = false;
    for (const auto& message : messages)
        paintLogged = paintLogged || message.find("paint broke") != std::string::npos;
    EXPECT_TRUE(paintLogged);
    // The new size is stored even though the resize callback threw.
    EXPECT_EQ(window->width(), 120);
}

// A key whose keysym is in the upper half of ISO 8859-1: XLookupString gives the
// Latin-1 byte, which is not UTF-8.
TEST(X11EventPumpKeymap, Latin1KeyGivesItsCodePoint) {
    // Set up without the pump fixture, because the keymap has to be changed before the integration
    // connects.
    KaX11ProcessSetup::ensure();
    KaXvfbServer& server = KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    PeerDisplay peer;
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(peer, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(peer, static_cast<KeyCode>(maxCode), 1, &perCode);
    XFree(map);
    // Keysyms of the Latin-1 range equal their code points, so 0xe9 is both the keysym and the
    // expected character.
    KeySym symbols[1] = {0xe9};
    XChangeKeyboardMapping(peer, maxCode, 1, symbols, 1);
    XSync(peer, False);

    // The mapping is read when the integration connects.
    KaGuiApplication application;
    auto* integration = new KaX11PlatformIntegration();
    application.setPlatformIntegration(integration);
    std::vector<KaKeyEvent> keys;
    KaWindowCallbacks callbacks;
    callbacks.onKeyPress = [&](const KaKeyEvent& e) { keys.push_back(e); };
    std::unique_ptr<KaPlatformWindow> window(integration->createWindow("keys", 50, 50, callbacks, {}));
    XSync(integration->display(), False);
    peer.sendKey(window->nativeHandle(), KeyPress, static_cast<unsigned int>(maxCode));
    // Each round needs both steps: the first reads the X event and posts the call, the second runs
    // it.
    ASSERT_TRUE(pollUntil([&] { return !keys.empty(); },
                          [&] {
                              integration->processPlatformEvents();
                              pumpIdle(application);
                          }));
    EXPECT_EQ(keys[0].keyCode, 0xe9);
    EXPECT_TRUE(keys[0].hasCharacter);
    // A lone byte 0xE9 is an incomplete UTF-8 sequence, so decoding it as UTF-8 would not give
    // this code point.
    EXPECT_EQ(keys[0].character, 0xe9);
}

} // namespace
