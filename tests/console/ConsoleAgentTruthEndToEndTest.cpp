// What the console says of its agent, end to end on the real program: lists a killed
// agent left are not "ready" while a silent successor publishes nothing, and a switch it
// never answers keeps its badge pending, never said failed; an agent signed in as someone else
// is said and that address is not remembered; a password too long to travel with the
// caller's stamp is refused with a message and never sent; and a killed console's sign-in
// request left in the agent's queue is taken back at the next start.
#include "ipc/RpcQueueNames.h"

#include "support/rpc_test_support.h"

#include "ConsoleEndToEnd.h"

#include <algorithm>
#include <chrono>
#include <string>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace console_agent_truth_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// Tones of the status lines: "ready" and an error.
const KaColor kReadyTone{207, 241, 228};
const KaColor kErrorTone{248, 214, 214};
// The catalog card's status line, above its rows, in the 1260 x 820 console window.
const KaRect kCatalogStatusLine{10, 100, 320, 40};
// The lock badge of the catalog's first row ("Office").
constexpr int kLockBadgeX = 291, kLockBadgeY = 185;
const KaColor kBadgeOff{124, 57, 57};
const KaColor kBadgePending{140, 110, 40};
// The status bar's text line.
const KaRect kStatusBar{0, 800, 1180, 20};
// The Monitor tab and a point inside its log.
constexpr int kMonitorTabX = 185, kTabY = 50;
constexpr int kLogX = 640, kLogY = 400;
// The status line at the foot of the sign-in window.
const KaRect kSignInStatusLine{28, 470, 384, 40};

// The right end of the widest text line within the region; -1 when it holds none.
int textRightEnd(const ConsoleScreenshot& picture, const KaRect& region) {
    const auto lines = kalyx::test::kaFindTextLines(
        [&](int x, int y) { return picture.at(region.x + x, region.y + y); }, region.width, region.height);
    int right = -1;
    for (const auto& line : lines)
        right = std::max(right, region.x + line.rect.x + line.rect.width);
    return right;
}

// The demo session, signed in from the start as another user of the same workspace.
std::string otherUserScript() {
    std::string script = demoScript(R"("signedIn": true)");
    const std::string own = R"("email": "demo@nerit.example")";
    script.replace(script.find(own), own.size(), R"("email": "other@nerit.example")");
    return script;
}

class ConsoleAgentTruthEndToEnd : public ConsoleOnScreen {
protected:
    // The CLIPBOARD's text as another client reads it; "" when nobody answers in time.
    std::string clipboardText() {
        Display* display = screen_.display();
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(display, "KA_TEST_CLIPBOARD", False);
        XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                          property, window, CurrentTime);
        XFlush(display);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            XEvent event{};
            if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
                pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
                poll(&descriptor, 1, 20);
                continue;
            }
            if (event.xselection.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0;
                unsigned long remaining = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                                   &remaining, &data);
                if (data != nullptr) {
                    text.assign(reinterpret_cast<const char*>(data), items * static_cast<unsigned long>(format) / 8);
                    XFree(data);
                }
            }
            break;
        }
        XDestroyWindow(display, window);
        return text;
    }
    // Opens the Monitor page and copies its whole log as a user would (all selected,
    // copied): one copy, read once the console owns the clipboard. Input is sent once, so
    // a console slow to take it is not flooded.
    std::string monitorLog(Window console) {
        screen_.click(console, kMonitorTabX, kTabY);
        // The catalog's badge goes with the VPNs page.
        EXPECT_TRUE(screen_.waitFor([&] { return !(screen_.shot(console).at(285, 168) == kBadgeOff); }))
            << "the Monitor page did not open";
        Display* display = screen_.display();
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        EXPECT_EQ(XGetSelectionOwner(display, clipboard), None) << "a copy made before this one";
        screen_.click(console, kLogX, kLogY);
        screen_.key(XK_a, true);
        screen_.key(XK_c, true);
        EXPECT_TRUE(screen_.waitFor([&] { return XGetSelectionOwner(display, clipboard) != None; }))
            << "the log was not copied";
        return clipboardText();
    }
};

// After a kill -9 the next agent says only that the user is signed in, nothing of its
// lists: the lists of the killed one stay in view but no longer say "ready", and a switch
// the new agent takes and never answers is no failure: past the call's limit its badge
// still spins, as the agent may still apply it, the catalog's line never turns to the
// error tone and the Monitor log says the agent has not answered yet.
TEST_F(ConsoleAgentTruthEndToEnd, SilentAgentAfterAKillLeavesTheListsNotReadyAndASwitchItHoldsPending) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startConsole(home);
    Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).contains(kCatalogStatusLine, kReadyTone); }))
        << "the catalog never said ready";
    screen_.save(window, "truth-01-catalog-ready");

    // The next agent publishes its session alone and never answers a switch (its other
    // answers let the console end without a call left waiting).
    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
    agent = startAgent(R"({"answers": {"setEndpointVpnState": null}})");
    AgentLines calls(*agent);
    std::string published =
        agent->command(R"(["publish","authState","{\"status\":\"ready\",\"email\":\"demo@nerit.example\"}"])");
    while (published.rfind("call ", 0) == 0)
        published = agent->nextLine();
    ASSERT_EQ(published, "ok");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << screen_.describeStack() << console->output();
    window = screen_.mapped(Kind::Console);
    ASSERT_TRUE(screen_.waitCatalogShown(window)) << "the killed agent's rows are still shown";
    const ConsoleScreenshot waiting = screen_.settledShot(window, kCatalogStatusLine);
    EXPECT_FALSE(waiting.contains(kCatalogStatusLine, kReadyTone)) << "the lost agent's catalog says ready";
    EXPECT_FALSE(waiting.contains(kCatalogStatusLine, kErrorTone));
    screen_.save(window, "truth-02-lists-wait-for-the-agent");

    const std::size_t mark = calls.mark();
    screen_.click(window, kLockBadgeX, kLockBadgeY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState", {"vpn-office"}) == 1; }))
        << calls.text();
    // Past the call's 2 s: the badge still shows the switch pending, and no line says failed.
    const auto clicked = std::chrono::steady_clock::now();
    screen_.waitFor([&] { return std::chrono::steady_clock::now() - clicked >= 3s; }, 10s);
    EXPECT_EQ(screen_.shot(window).at(285, 168), kBadgePending) << "the badge stopped waiting for the agent";
    EXPECT_FALSE(screen_.settledShot(window, kCatalogStatusLine).contains(kCatalogStatusLine, kErrorTone))
        << "a failure said in the catalog's line";
    screen_.save(window, "truth-03-switch-unanswered");
    const std::string log = monitorLog(window);
    EXPECT_NE(log.find("The VPN agent has not answered switching Office on within 2 s; it may still apply it."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Switching Office on failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Backend lost"), std::string::npos) << log;
    closeConsole(*console, window);
}

// The agent comes back signed in as another user: the Monitor log and the status bar say
// who is signed in now, and the remembered address stays the one signed in here.
TEST_F(ConsoleAgentTruthEndToEnd, AgentSignedInAsAnotherUserIsSaidAndNotRemembered) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startConsole(home);
    Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u);
    const int ownStatusEnd = textRightEnd(screen_.settledShot(window, kStatusBar), kStatusBar);
    ASSERT_GT(ownStatusEnd, 0);
    ASSERT_NE(home.settingsText().find(R"("lastEmail": "demo@nerit.example")"), std::string::npos)
        << home.settingsText();

    window = replaceAgent(*console, agent, otherUserScript());
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(screen_.waitCatalogShown(window));
    // "Signed in as other@nerit.example by the VPN agent" in place of "Signed in as
    // demo@nerit.example": 18 characters more, the warning's among them.
    ASSERT_TRUE(screen_.waitFor([&] { return textRightEnd(screen_.shot(window), kStatusBar) > ownStatusEnd + 80; }))
        << "the status bar does not warn";
    screen_.save(window, "truth-05-another-user");
    const std::string said = "Now signed in as other@nerit.example by the VPN agent, not as demo@nerit.example";
    const std::string log = monitorLog(window);
    EXPECT_NE(log.find(said), std::string::npos) << log;
    closeConsole(*console, window);

    const std::string settings = home.settingsText();
    EXPECT_NE(settings.find(R"("lastEmail": "demo@nerit.example")"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("other@nerit.example"), std::string::npos) << settings;
}

// A password of 4,015 bytes fits the sign-in request only without the caller's stamp: the
// sign-in window says so in the error tone and the agent gets no sign-in at all. (The
// program that presses Sign In with it is the real one, told the password on its command
// line: typing 4,015 keys into the field takes longer than a test may.)
TEST_F(ConsoleAgentTruthEndToEnd, PasswordTooLongForTheCallersStampIsRefusedWithAMessage) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    const std::size_t mark = calls.mark();
    ConsoleProcess console(
        home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
        {"--domain", domain_.name(), "--print-texts", "1", "--sign-in-with", std::string(4015, 'p')});
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console.output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(signIn).contains(kSignInStatusLine, kErrorTone); }))
        << "no message in the sign-in window" << console.output();
    EXPECT_FALSE(waitPrintedText(console, "signin| ", "Password too long: at most ").empty()) << console.output();
    screen_.save(signIn, "truth-06-password-too-long");
    EXPECT_EQ(screen_.mapsSince(0, Kind::Console), 0);
    // A sign-in sent would have reached the agent before any answer of it could show.
    EXPECT_EQ(calls.count(mark, "call loginUser"), 0) << calls.text();
    closeConsole(console, signIn);
}

// A console killed while its sign-in request waits in the queue of a stopped agent leaves
// the request, password and all; the next start takes it back before any agent can take
// it, whether or not that agent would read the caller's stamp.
TEST_F(ConsoleAgentTruthEndToEnd, KilledConsolesWaitingSignInIsTakenBackAtTheNextStart) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const KaString queue = ka::ipc::test::rpcRequestShm(domain_.name(), "hollin/NeritVpnAgent", "loginUser");
    const std::string password = "left-behind-9f3k";
    const auto queueHoldsPassword = [&] {
        const std::vector<unsigned char> bytes = ka::ipc::test::shmBytes(queue);
        return std::search(bytes.begin(), bytes.end(), password.begin(), password.end()) != bytes.end();
    };
    agent->kill(SIGSTOP);
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", password);
    ASSERT_TRUE(screen_.waitFor(queueHoldsPassword, 10s)) << "the request never reached the queue";
    kill(console->pid(), SIGKILL);
    ASSERT_TRUE(waitExit(*console));
    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(queueHoldsPassword()) << "the killed console's request is not waiting";

    console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] { return !queueHoldsPassword(); }, 10s)) << "the request still waits";
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Loading));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

} // namespace

} // namespace console_agent_truth_end_to_end_test
