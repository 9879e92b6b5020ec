/*
 * Tests the clipboard in both directions against a second process and a second X connection. As
 * owner, the integration answers selection requests only while its events are pumped; as
 * requestor, it waits a bounded time for CLIPBOARD and then tries PRIMARY. The tests cover
 * formats, size limits, incremental transfers, refusals, silent or late owners, and input that
 * arrives during a wait. A last test lists the screens of a server of its own.
 */
#include "X11PumpFixture.h"

#include "support/KaAnyLogCapture.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace kalyx::test;

namespace {

using Clock = std::chrono::steady_clock;

class X11Clipboard : public X11PumpTest {
protected:
    // A second process owning the clipboard in the given mode; ready when this returns.
    std::unique_ptr<PeerProcess> startOwner(const std::string& mode, const std::string& text) {
        auto owner = std::make_unique<PeerProcess>(std::vector<std::string>{KALYX_X11_PEER, "owner", mode, text});
        EXPECT_TRUE(owner->started());
        // This line is the signal that the peer holds the selection; asking earlier could still
        // reach the previous owner. The process lives as long as the returned pointer, so a test
        // ends the ownership by resetting it or leaving the scope.
        EXPECT_EQ(owner->readLine(), "ready");
        return owner;
    }

    // A second process asking for our clipboard; our pump serves it meanwhile.
    std::string requestFromPeer(const std::string& target, const std::string& property = "property") {
        PeerProcess requestor({KALYX_X11_PEER, "request", target, property});
        EXPECT_TRUE(requestor.started());
        // The peer cannot answer until our side has served its request, so waiting for its line
        // without pumping would leave each side waiting for the other.
        return requestor.readLine([&] { pumpOnce(); });
    }
};

TEST_F(X11Clipboard, OwnTextIsAnsweredWithoutConversion) {
    integration->setClipboardText("abc");
    // Requests on two connections have no order between them. The sync makes the server process
    // our claim before the peer asks who owns the selection.
    XSync(integration->display(), False);
    EXPECT_EQ(XGetSelectionOwner(peer->get(), XInternAtom(peer->get(), "CLIPBOARD", False)),
              integration->clipboardWindow());
    EXPECT_EQ(XGetSelectionOwner(peer->get(), XA_PRIMARY), integration->clipboardWindow());
    EXPECT_EQ(integration->clipboardText(), "abc");
}

TEST_F(X11Clipboard, AnotherProcessReceivesTheOfferedText) {
    integration->setClipboardText("abc");
    struct Case {
        const char* target;
        const char* property;
        const char* expected;
    };
    // The bytes are hexadecimal: 61 62 63 is "abc", and the 00 after it is a terminating NUL that
    // is sent along. TEXT leaves the choice of type to the owner, which picks UTF8_STRING.
    const Case cases[] = {
        {"UTF8_STRING", "property", "type=UTF8_STRING bytes=61626300"},
        {"STRING", "property", "type=STRING bytes=61626300"},
        {"TEXT", "property", "type=UTF8_STRING bytes=61626300"},
        {"TARGETS", "property", "type=ATOM bytes=TARGETS,UTF8_STRING,STRING"},
        {"UTF8_STRING", "none", "type=UTF8_STRING bytes=61626300"}, // an old client's request
        {"image/png", "property", "refused"},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(requestFromPeer(entry.target, entry.property), entry.expected) << entry.target;

    // An empty text is still an offer: the requestor gets a lone NUL, not a refusal.
    integration->setClipboardText("");
    EXPECT_EQ(requestFromPeer("UTF8_STRING"), "type=UTF8_STRING bytes=00");
}

TEST_F(X11Clipboard, OfferLargerThanOneRequestIsRefused) {
    // Zero means that the server has no extended requests, and then the plain limit applies. Both
    // limits count units of four bytes, hence the factor 4 below; the text alone fills a whole
    // request and leaves no room for the request's header.
    long words = XExtendedMaxRequestSize(integration->display());
    if (words == 0)
        words = XMaxRequestSize(integration->display());
    integration->setClipboardText(std::string(static_cast<std::size_t>(words) * 4, 'x'));
    EXPECT_EQ(requestFromPeer("UTF8_STRING"), "refused");
    // The connection lives on.
    integration->setClipboardText("small");
    EXPECT_EQ(requestFromPeer("STRING"), "type=STRING bytes=736d616c6c00");
}

TEST_F(X11Clipboard, AnotherOwnerTakesOverAndIsAsked) {
    integration->setClipboardText("ours");
    auto owner = startOwner("text", "theirs");
    // Losing the selection empties the offer.
    settle();
    EXPECT_EQ(integration->clipboardText(), "theirs");
    // Ending the process closes its connection, and the server then drops its ownership.
    owner.reset();
    settle();
    // The owner is gone: nobody owns the selection and the emptied offer answers.
    EXPECT_EQ(integration->clipboardText(), "");
}

TEST_F(X11Clipboard, ReceivedTextLosesExactlyOneTrailingNul) {
    {
        auto owner = startOwner("textnul", "abc");
        EXPECT_EQ(integration->clipboardText(), "abc");
    }
    {
        auto owner = startOwner("textnulnul", "abc");
        // The length is given because the constructor from a plain literal would stop at the first
        // NUL. Of the two NULs received one is cut, so four bytes remain.
        EXPECT_EQ(integration->clipboardText(), std::string("abc\0", 4));
    }
    {
        auto owner = startOwner("text", "h\xc3\xa9llo");
        EXPECT_EQ(integration->clipboardText(), "h\xc3\xa9llo");
    }
}

TEST_F(X11Clipboard, RefusedClipboardFallsBackToPrimary) {
    auto owner = startOwner("primaryonly", "from primary");
    EXPECT_EQ(integration->clipboardText(), "from primary");
}

TEST_F(X11Clipboard, SilentClipboardOwnerFallsBackToPrimary) {
    // CLIPBOARD runs into the time limit here instead of being refused; both ways must lead on to
    // PRIMARY.
    auto owner = startOwner("silentclipboard", "from primary");
    EXPECT_EQ(integration->clipboardText(), "from primary");
}

// The text the peer's incremental owner sends (lines of 79 letters).
std::string incrementalText(std::size_t size) {
    std::string text(size, '\n');
    for (std::size_t i = 0; i < size; ++i) {
        // Adding the line number shifts the letters from line to line, so a lost or swapped piece
        // changes the text. Index 0 gives 'a', index 79 stays a newline, and index 80 gives (1 +
        // 80) % 26 = 3, a 'd'. The peer must generate the same pattern.
        if (i % 80 != 79)
            text[i] = static_cast<char>('a' + (i / 80 + i) % 26);
    }
    return text;
}

TEST_F(X11Clipboard, AMebibytePasteSentIncrementallyArrivesWhole) {
    constexpr std::size_t kSize = 1024 * 1024;
    auto owner = startOwner("incrsize", std::to_string(kSize));
    const std::string text = integration->clipboardText();
    EXPECT_EQ(text.size(), kSize);
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of a mebibyte each.
    EXPECT_TRUE(text == incrementalText(kSize));
    // Small ones too, and one of exactly one piece.
    for (std::size_t size : {std::size_t{5}, std::size_t{64 * 1024}}) {
        auto small = startOwner("incrsize", std::to_string(size));
        EXPECT_TRUE(integration->clipboardText() == incrementalText(size)) << size;
    }
}

// An owner that announces an incremental transfer and then sends nothing, and one that
// answers with 32-bit data: no text, in bounded time.
TEST_F(X11Clipboard, UnsupportedAnswersGiveEmptyText) {
    for (const char* mode : {"incr", "format32"}) {
        auto owner = startOwner(mode, "");
        EXPECT_EQ(integration->clipboardText(), "") << mode;
    }
}

TEST_F(X11Clipboard, SilentOwnerGivesEmptyTextInBoundedTimeAndInputStillArrives) {
    KaX11PlatformWindow* window = makeWindow(100, 100, recordingCallbacks());
    auto owner = startOwner("silent", "");
    // The thread opens a connection of its own, and its 40 ms delay places the key press inside
    // the first wait of about 200 ms.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        PeerDisplay other;
        other.sendKey(window->nativeHandle(), KeyPress, other.keycodeFor(XK_q));
        XSync(other, False);
    });
    const auto start = Clock::now();
    const std::string text = integration->clipboardText();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Joined before the first assertion that can leave the test, because destroying a joinable
    // thread ends the program.
    sender.join();
    EXPECT_EQ(text, "");
    // Two bounded waits (about 200 ms each; the bound is generous for a loaded machine):
    // CLIPBOARD, then PRIMARY, which the same silent owner holds.
    EXPECT_GE(ms, 300.0);
    EXPECT_LE(ms, 2000.0);
    // The key press that came during the wait is still in the queue: the loop must not sleep on it.
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged()[0], "keypress sym113 char113");
}

TEST_F(X11Clipboard, LoopDeliversInputThatArrivedDuringTheWait) {
    KaWindowCallbacks callbacks;
    callbacks.onKeyPress = [this](const KaKeyEvent& e) { application->exit(e.keyCode); };
    KaX11PlatformWindow* window = makeWindow(100, 100, callbacks);
    auto owner = startOwner("silent", "");
    std::thread sender;
    // The clipboard is read from inside the running loop, so the key press is pulled into Xlib's
    // queue while a posted event is still being handled. The loop must look at that queue before
    // it sleeps, since the socket may have nothing left to report.
    application->postEvent([&] {
        sender = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            PeerDisplay other;
            other.sendKey(window->nativeHandle(), KeyPress, other.keycodeFor(XK_w));
            XSync(other, False);
        });
        EXPECT_EQ(integration->clipboardText(), "");
    });
    std::atomic<bool> done{false};
    // Waits up to 2000 times 10 ms, about 20 seconds, and then ends the loop with 99, so a lost
    // key press fails the test instead of hanging it.
    std::thread guard([&] {
        for (int i = 0; i < 2000 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.load())
            application->exit(99);
    });
    const int code = application->exec(0);
    done.store(true);
    guard.join();
    sender.join();
    EXPECT_EQ(code, XK_w);
}

TEST_F(X11Clipboard, QueuedEventsAreReported) {
    KaX11PlatformWindow* window = makeWindow(100, 100, recordingCallbacks());
    EXPECT_FALSE(integration->hasQueuedEvents());
    peer->sendKey(window->nativeHandle(), KeyPress, peer->keycodeFor(XK_e));
    // The order matters: this sync brings the key press to the server, and the next one fetches it
    // from there.
    XSync(peer->get(), False);
    XSync(integration->display(), False); // reads the event into Xlib's queue
    EXPECT_TRUE(integration->hasQueuedEvents());
    integration->processPlatformEvents();
    EXPECT_FALSE(integration->hasQueuedEvents());
}

TEST_F(X11Clipboard, SingleSilentWaitLastsAbout200Ms) {
    auto owner = startOwner("silent", "");
    const auto start = Clock::now();
    // Asks for one selection directly, without the fallback, so only a single wait is measured.
    EXPECT_EQ(integration->requestClipboardText(XA_PRIMARY), "");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_GE(ms, 150.0);
    EXPECT_LE(ms, 1000.0);
}

TEST_F(X11Clipboard, LateAnswerIsIgnored) {
    auto owner = startOwner("late", "fresh");
    // The first request has to time out, so that its answer arrives when nobody waits for it any
    // more.
    EXPECT_EQ(integration->requestClipboardText(XInternAtom(peer->get(), "CLIPBOARD", False)), "");
    ASSERT_EQ(owner->readLine(), "late answer sent");
    XSync(integration->display(), False); // the late SelectionNotify is in our queue now
    // The stale notification is ahead in the queue and must not be taken for the answer to this
    // second request.
    EXPECT_EQ(integration->requestClipboardText(XInternAtom(peer->get(), "CLIPBOARD", False)), "fresh");
}

TEST_F(X11Clipboard, BogusSelectionRequestsAreLoggedOrRefusedAndProcessGoesOn) {
    KaAnyLogCapture capture;
    integration->setClipboardText("abc");
    // Builds the request by hand so that it can carry values a well-behaved client would not send;
    // a null property name becomes None.
    auto request = [&](Window requestor, const char* target, const char* property) {
        XEvent event{};
        event.xselectionrequest.type = SelectionRequest;
        event.xselectionrequest.owner = integration->clipboardWindow();
        event.xselectionrequest.requestor = requestor;
        event.xselectionrequest.selection = XInternAtom(peer->get(), "CLIPBOARD", False);
        event.xselectionrequest.target = XInternAtom(peer->get(), target, False);
        event.xselectionrequest.property = property ? XInternAtom(peer->get(), property, False) : None;
        peer->sendEvent(integration->clipboardWindow(), event);
    };
    request(0x1abcdef, "UTF8_STRING", "P"); // no such requestor window
    request(0, "TARGETS", nullptr);
    // The root window exists, so only the unknown target is wrong in this request.
    request(DefaultRootWindow(peer->get()), "no-such-target", "P");
    // The answers to the bogus requestors fail on the server; their errors come back
    // only after a later round trip, so pump until one is logged (or give up).
    const auto xErrorLogged = [&] {
        for (const auto& message : capture.messages("ka.gui.platform.x11"))
            if (message.find("X error") != std::string::npos)
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do
        settle();
    while (!xErrorLogged() && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(xErrorLogged());
    // Still serving.
    EXPECT_EQ(requestFromPeer("UTF8_STRING"), "type=UTF8_STRING bytes=61626300");
}

TEST(X11Screens, EveryScreenIsListedInOrder) {
    KaX11ProcessSetup::ensure();
    // A separate server is started because the expected list depends on exactly these two screens.
    // The depth, the third number, does not appear in the names.
    KaXvfbServer server({"1920x1080x24", "1280x1024x24"});
    ASSERT_TRUE(server.started()) << server.error();
    KaX11PlatformIntegration integration;
    integration.initialize(nullptr);
    EXPECT_EQ(integration.availableScreens(), (KaList<std::string>{"Screen 0 (1920x1080)", "Screen 1 (1280x1024)"}));
    integration.shutdown();
    EXPECT_TRUE(integration.availableScreens().empty());
}

} // namespace
