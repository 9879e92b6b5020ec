// The console end to end, as a user meets it: the real program, the stand-in agent, the
// private Xvfb, XTEST input and a watcher of the windows' MapNotify and UnmapNotify. Each
// test walks several paths of one session; every step saves its screenshot in the build
// folder (e2e-*.ppm).
#include "console/NeritVpnConsoleSingleInstance.h"

#include "ConsoleEndToEnd.h"

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// The error tone of a status line (rgb 248, 214, 214).
const KaColor kErrorTone{248, 214, 214};
// The accent of the loading spinner.
const KaColor kAccent{220, 154, 84};
// The status lamp's core when the local VPN is up.
const KaColor kLampUp{74, 165, 132};
const KaRect kLamp{1230, 795, 30, 25};
// The lock badge of the catalog's first row ("Office") in the console window.
constexpr int kLockBadgeX = 291, kLockBadgeY = 185;
const KaColor kBadgeOff{124, 57, 57};
// Where the users card shows the toggles of the chosen VPN's devices.
const KaRect kDeviceToggles{1170, 190, 70, 160};
// The Filtering page of the console window: its tab, "Filtering active" and "New Block".
constexpr int kFilteringTabX = 113, kFilteringTabY = 50;
constexpr int kFilteringActiveX = 1072, kFilteringActiveY = 104;
constexpr int kNewBlockX = 1074, kNewBlockY = 536;
// The console window's "Session" menu and where its rows open.
constexpr int kSessionMenuX = 1167, kSessionMenuY = 14;
const KaRect kSessionRows{1000, 28, 260, 60};
// How the agent prints the blocked ranges key of a push, before its value.
const std::string kBlocked = R"("vpn/blocked_ranges",)";
// The status line at the foot of the sign-in window.
const KaRect kSignInStatusLine{28, 470, 384, 40};

bool nearColour(const KaColor& a, const KaColor& b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

bool containsNear(const ConsoleScreenshot& picture, const KaRect& rect, const KaColor& colour, int tolerance = 8) {
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            if (nearColour(picture.at(x, y), colour, tolerance))
                return true;
    return false;
}

class ConsoleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started()) << server_.error();
        ASSERT_TRUE(screen_.open());
    }

    std::unique_ptr<ConsoleProcess> startConsole(const ConsoleHome& home) {
        return std::make_unique<ConsoleProcess>(home, server_.display(), domain_);
    }
    std::unique_ptr<TestAgentProcess> startAgent(const std::string& script = demoScript()) {
        auto agent = std::make_unique<TestAgentProcess>(domain_, script);
        EXPECT_TRUE(agent->ready());
        return agent;
    }
    // Types into the sign-in window's fields by pointer: e-mail, password, then Sign In.
    void signInByPointer(Window window, const std::string& email, const std::string& password) {
        screen_.click(window, SignInPoints::kEmailX, SignInPoints::kEmailY);
        screen_.key(XK_a, true);
        screen_.type(email);
        screen_.click(window, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
        screen_.type(password);
        screen_.click(window, SignInPoints::kSignInX, SignInPoints::kSignInY);
    }
    bool waitExit(ConsoleProcess& console, std::chrono::seconds limit = 30s) {
        return screen_.waitFor([&] { return console.ended(); }, limit);
    }

    kalyx::test::KaXvfbServer& server_ = kalyx::test::KaXvfbServer::shared();
    ka::ipc::test::IpcTestDomain domain_;
    ScreenWatcher screen_;
};

// Start without an agent, a second start, the agent found, a wrong password, a sign-in,
// a VPN switched on, the console window closed, a start while the VPN is up, and the
// agent killed and back.
TEST_F(ConsoleEndToEnd, FirstStartSignInVpnOnCloseRestartAndAgentLoss) {
    ConsoleHome home;
    auto console = startConsole(home);

    // No agent yet: the loading window is the first window, spinner and all.
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
    EXPECT_EQ(screen_.mapped(Kind::SignIn), 0u);
    EXPECT_EQ(screen_.mapped(Kind::Console), 0u);
    ASSERT_TRUE(screen_.waitFor([&] {
        return containsNear(screen_.shot(screen_.mapped(Kind::Loading)), {0, 0, 340, 300}, kAccent);
    }));
    screen_.save(screen_.mapped(Kind::Loading), "01-loading-without-agent");

    // A second start finds the first, asks it for its window and ends with the line.
    {
        const std::size_t before = screen_.mark();
        auto second = startConsole(home);
        ASSERT_TRUE(waitExit(*second));
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_EQ(second->countOf(kNeritVpnConsoleAlreadyRunning), 1) << second->output();
        EXPECT_EQ(second->countOf("MainWindow is being deleted."), 0);
        EXPECT_NE(screen_.mapped(Kind::Loading), 0u);
        EXPECT_EQ(screen_.mapsSince(before, Kind::Console) + screen_.mapsSince(before, Kind::SignIn), 0);
        EXPECT_FALSE(console->ended());
    }

    // The agent appears: after the start-up grace, the sign-in window replaces the loading one.
    auto agent = startAgent();
    AgentLines calls(*agent);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    EXPECT_TRUE(screen_.waitUnmapped(Kind::Loading));
    Window signIn = screen_.mapped(Kind::SignIn);
    screen_.save(signIn, "02-sign-in");

    // A wrong password: back to the sign-in window with the agent's error in the error tone.
    std::size_t mark = calls.mark();
    signInByPointer(signIn, "demo@nerit.example", "wrong");
    screen_.save(signIn, "03a-typed");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser", {"<password differs>"}) == 1; }))
        << calls.text() << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        const Window window = screen_.mapped(Kind::SignIn);
        return window != 0 && containsNear(screen_.shot(window), kSignInStatusLine, kErrorTone, 2);
    })) << "no error text in the error tone";
    EXPECT_EQ(screen_.mapped(Kind::Console), 0u);
    signIn = screen_.mapped(Kind::SignIn);
    screen_.save(signIn, "03-wrong-password");

    // The right one: the console window, and no other.
    mark = calls.mark();
    std::size_t changes = screen_.mark();
    signInByPointer(signIn, "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<password matches>"}), 1);
    EXPECT_TRUE(screen_.waitUnmapped(Kind::SignIn));
    EXPECT_EQ(screen_.mapped(Kind::Loading), 0u);
    Window consoleWindow = screen_.mapped(Kind::Console);
    // The catalog's rows come a step later: the first row's lock badge (switched off).
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(consoleWindow).at(285, 168) == kBadgeOff; }));
    screen_.save(consoleWindow, "04-signed-in");

    // VPN on through the catalog row's lock badge: the console window stays up (no tray
    // shows the notice on X11) and its lamp turns to "up".
    changes = screen_.mark();
    mark = calls.mark();
    screen_.click(consoleWindow, kLockBadgeX, kLockBadgeY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState") >= 1; }))
        << "the lock badge was not hit";
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(consoleWindow), kLamp, kLampUp, 3); }));
    EXPECT_EQ(screen_.unmapsSince(changes, Kind::Console), 0);
    EXPECT_EQ(screen_.mapped(Kind::Console), consoleWindow);
    screen_.save(consoleWindow, "05-vpn-on");

    // Closing the console window ends the console (nothing else could bring it back).
    kalyx::test::sendCloseRequest(screen_.display(), consoleWindow);
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
    EXPECT_EQ(console->countOf("MainWindow is being deleted."), 3) << console->output();

    // A start while the VPN is up brings the console window up again.
    console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    consoleWindow = screen_.mapped(Kind::Console);
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(consoleWindow), kLamp, kLampUp, 3); }));
    screen_.save(consoleWindow, "06-start-with-vpn-up");

    // The agent killed: the loading window. A new agent (signed out) brings the sign-in
    // window, with no stale "Signed in" console in between.
    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
    EXPECT_EQ(screen_.mapped(Kind::Console), 0u);
    screen_.save(screen_.mapped(Kind::Loading), "07-agent-lost");
    changes = screen_.mark();
    agent = startAgent();
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    EXPECT_EQ(screen_.mapsSince(changes, Kind::Console), 0);
    screen_.save(screen_.mapped(Kind::SignIn), "08-agent-back");

    // Closing the sign-in window ends the console too.
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
    EXPECT_EQ(console->countOf("MainWindow is being deleted."), 3) << console->output();
}

// The start-up report box comes up over the loading window, stays above every window the
// session brings up until the user dismisses it, and its marker goes once it is shown.
TEST_F(ConsoleEndToEnd, ReportBoxStaysOnTopUntilDismissed) {
    ConsoleHome home;
    home.leaveStartupFailure();
    auto agent = startAgent();
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Report)) << console->output();
    const Window box = screen_.mapped(Kind::Report);
    ASSERT_TRUE(screen_.waitFor([&] { return !fs::exists(home.startupMarker()); }));

    // The agent is found and the grace passes: the sign-in window comes up below the box.
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    // The box goes back on top in the same turn that mapped the window.
    EXPECT_TRUE(screen_.waitFor([&] { return screen_.above(box, signIn); }, 10s)) << screen_.describeStack();
    EXPECT_EQ(screen_.mapped(Kind::Report), box);
    screen_.save(DefaultRootWindow(screen_.display()), "09-report-box-over-sign-in");

    // Signed in with the box still up: the console window too stays below it.
    signInByPointer(signIn, "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    EXPECT_TRUE(screen_.waitFor([&] { return screen_.above(box, screen_.mapped(Kind::Console)); }, 10s))
        << screen_.describeStack();
    EXPECT_EQ(screen_.mapped(Kind::Report), box);

    // Logout is there already: the Session menu opens with its row while the box is up.
    const Window consoleWindow = screen_.mapped(Kind::Console);
    const ConsoleScreenshot closed = screen_.shot(consoleWindow);
    screen_.click(consoleWindow, kSessionMenuX, kSessionMenuY);
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot open = screen_.shot(consoleWindow);
        for (int y = kSessionRows.y; y < kSessionRows.y + kSessionRows.height; ++y)
            for (int x = kSessionRows.x; x < kSessionRows.x + kSessionRows.width; ++x)
                if (!(open.at(x, y) == closed.at(x, y)))
                    return true;
        return false;
    })) << "the Session menu shows nothing";
    screen_.save(consoleWindow, "10-session-menu-under-the-box");
    screen_.pointTo(consoleWindow, 600, 400);
    screen_.key(XK_Escape);

    // OK dismisses it; the console window stays.
    screen_.click(box, 312, 142);
    ASSERT_TRUE(screen_.waitUnmapped(Kind::Report));
    EXPECT_NE(screen_.mapped(Kind::Console), 0u);
    screen_.save(screen_.mapped(Kind::Console), "10b-report-dismissed");
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
    EXPECT_FALSE(fs::exists(home.startupMarker()));
}

// Sign-in with the keyboard alone: the e-mail field has the focus, Tab moves to the
// password and Return signs in; the remembered address holds no control character.
TEST_F(ConsoleEndToEnd, SignInWithTheKeyboardAlone) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    // Only the pointer's place: no click. Keys go to the window under it.
    screen_.pointTo(signIn, 220, 40);
    const std::size_t mark = calls.mark();
    screen_.type("demo@nerit.example");
    screen_.key(XK_Tab);
    screen_.type("demo");
    screen_.save(signIn, "11-keyboard-typed");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
    // Tab moved on: the password went to its own field, not into the e-mail address.
    ASSERT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>", "<password matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    const std::string settings = home.settingsText();
    EXPECT_NE(settings.find("\"lastEmail\": \"demo@nerit.example\""), std::string::npos) << settings;
    EXPECT_EQ(settings.find("\\t"), std::string::npos) << settings;
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// An agent that never answers the sign-in: after the call's limit the sign-in window is
// back with the error text in the error tone, not an endless "Validating".
TEST_F(ConsoleEndToEnd, SilentAgentGivesTheSignInWindowBack) {
    ConsoleHome home;
    auto agent = startAgent(demoScript(R"("answers":{"loginUser":null})"));
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const std::size_t changes = screen_.mark();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading));
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << calls.text() << console->output();
    EXPECT_EQ(screen_.mapsSince(changes, Kind::Console), 0);
    ASSERT_TRUE(screen_.waitFor([&] {
        const Window window = screen_.mapped(Kind::SignIn);
        return window != 0 && containsNear(screen_.shot(window), kSignInStatusLine, kErrorTone, 2);
    })) << "no error text in the error tone";
    screen_.save(screen_.mapped(Kind::SignIn), "12-silent-agent");
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// A custom base URL and the filtering rules, kept as the user left them.
TEST_F(ConsoleEndToEnd, FilteringRulesAndACustomBaseUrlAreKept) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    Window signIn = screen_.mapped(Kind::SignIn);
    screen_.click(signIn, SignInPoints::kCustomX, SignInPoints::kCustomY);
    screen_.click(signIn, SignInPoints::kBaseUrlX, SignInPoints::kBaseUrlY);
    screen_.key(XK_a, true);
    screen_.type("https://custom.nerit.example");
    std::size_t mark = calls.mark();
    signInByPointer(signIn, "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<base URL differs>", "<password matches>"}), 1) << calls.text();
    Window consoleWindow = screen_.mapped(Kind::Console);

    // The Filtering page: filtering on sends the form (pass-through values so far).
    screen_.click(consoleWindow, kFilteringTabX, kFilteringTabY);
    mark = calls.mark();
    screen_.click(consoleWindow, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("")"}) == 1; }))
        << calls.text();

    // A range typed into a new Block rule reaches the agent once, when Return commits it.
    mark = calls.mark();
    screen_.click(consoleWindow, kNewBlockX, kNewBlockY);
    screen_.type("192.168.10.12");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("192.168.10.12/32")"}) == 1;
    })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {kBlocked}), 1) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig"), 10) << calls.text(); // one whole push

    // Escape cancels a range being typed: it never reaches the agent.
    mark = calls.mark();
    screen_.click(consoleWindow, kNewBlockX, kNewBlockY);
    screen_.type("10.1.2.3");
    screen_.key(XK_Escape);
    // Unchecked: the agent gets pass-through values, the rules stay in the table.
    screen_.click(consoleWindow, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("")"}) == 1; }))
        << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {"10.1.2.3"}), 0) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {kBlocked}), 1) << calls.text();
    screen_.save(consoleWindow, "13-filtering-unchecked");

    // Checked again: the rule is back, and sent.
    mark = calls.mark();
    screen_.click(consoleWindow, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("192.168.10.12/32")"}) == 1;
    })) << calls.text();
    screen_.save(consoleWindow, "14-filtering-checked-again");
    kalyx::test::sendCloseRequest(screen_.display(), consoleWindow);
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
    EXPECT_NE(home.settingsText().find("https://custom.nerit.example"), std::string::npos) << home.settingsText();

    // A restart against a fresh agent (signed out, reporting its own URL): the custom URL
    // is still the one in the form and the one signed in with.
    agent->kill(SIGKILL);
    agent->wait();
    agent = startAgent();
    AgentLines fresh(*agent);
    console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    signIn = screen_.mapped(Kind::SignIn);
    screen_.save(signIn, "15-custom-url-after-restart");
    mark = fresh.mark();
    signInByPointer(signIn, "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    EXPECT_EQ(fresh.count(mark, "call loginUser", {"<base URL differs>", "<password matches>"}), 1) << fresh.text();
    EXPECT_NE(home.settingsText().find("https://custom.nerit.example"), std::string::npos) << home.settingsText();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// The e-mail suggestions opened and closed again leave nothing behind: after a click into
// the e-mail field (the popup opens under it, over the "Password" caption) and one back
// into the password field, the window is as it was, the password field aside (its caret
// blinks), with no popup border and no focus colour on the e-mail field's last column.
TEST_F(ConsoleEndToEnd, ClosedSuggestionsLeaveTheSignInWindowAsItWas) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    // A first, wrong sign-in remembers the address: the list has a row from then on.
    std::size_t mark = calls.mark();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "wrong");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        const Window window = screen_.mapped(Kind::SignIn);
        return window != 0 && containsNear(screen_.shot(window), kSignInStatusLine, kErrorTone, 2);
    }));
    const Window signIn = screen_.mapped(Kind::SignIn);
    const KaRect passwordField{40, SignInPoints::kPasswordY - 22, 360, 44};
    const auto sameOutside = [&](const ConsoleScreenshot& a, const ConsoleScreenshot& b, KaRect* first) {
        for (int y = 0; y < 530; ++y)
            for (int x = 0; x < 440; ++x) {
                const bool inField = x >= passwordField.x && x < passwordField.x + passwordField.width &&
                                     y >= passwordField.y && y < passwordField.y + passwordField.height;
                if (!inField && !(a.at(x, y) == b.at(x, y))) {
                    *first = {x, y, 1, 1};
                    return false;
                }
            }
        return true;
    };
    // Settled: two pictures a moment apart agree outside the password field.
    ConsoleScreenshot before = screen_.shot(signIn);
    KaRect differs{};
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(signIn);
        const bool settled = sameOutside(before, now, &differs);
        before = now;
        return settled;
    }));
    screen_.save(signIn, "16a-before-suggestions");

    // The popup opens under the e-mail field, over the caption of the password field.
    const KaRect underEmail{40, SignInPoints::kEmailY + 20, 360, 50};
    screen_.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(signIn);
        for (int y = underEmail.y; y < underEmail.y + underEmail.height; ++y)
            for (int x = underEmail.x; x < underEmail.x + underEmail.width; ++x)
                if (!(now.at(x, y) == before.at(x, y)))
                    return true;
        return false;
    })) << "no suggestions under the e-mail field";
    screen_.save(signIn, "16b-suggestions-open");

    screen_.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
    EXPECT_TRUE(screen_.waitFor([&] { return sameOutside(before, screen_.shot(signIn), &differs); }, 10s))
        << "left behind at " << differs.x << ", " << differs.y << ": "
        << kalyx::test::kaColorText(screen_.shot(signIn).at(differs.x, differs.y)) << " instead of "
        << kalyx::test::kaColorText(before.at(differs.x, differs.y));
    screen_.save(signIn, "16c-suggestions-closed");
    kalyx::test::sendCloseRequest(screen_.display(), signIn);
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// A VPN chosen in the catalog shows its devices: the cards and the device rows keep
// every edge of their borders.
TEST_F(ConsoleEndToEnd, ChosenVpnShowsItsDevicesInClosedCards) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    const Window consoleWindow = screen_.mapped(Kind::Console);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(consoleWindow).at(285, 168) == kBadgeOff; }));
    screen_.click(consoleWindow, 100, 185);
    // The demo VPN's second device is switched on: its track in the on colour.
    const KaColor onTrack{76, 154, 230};
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(consoleWindow), kDeviceToggles, onTrack, 0); }))
        << "no devices shown";
    const ConsoleScreenshot image = screen_.save(consoleWindow, "17-vpn-devices");
    // Each edge: the border pixel, with the page (outside a card) or the card (outside a
    // row) right after it.
    struct Edge {
        const char* name;
        KaPoint border;
        KaPoint beyond;
        KaColor borderColour;
        KaColor beyondColour;
    };
    const KaColor cardBorder{47, 72, 82}, page{10, 22, 30}, card{16, 31, 40}, rowBorder{40, 63, 73};
    const Edge edges[] = {
        {"catalog card, bottom", {100, 786}, {100, 787}, cardBorder, page},
        {"catalog card, right", {326, 500}, {327, 500}, cardBorder, page},
        {"users card, bottom", {800, 786}, {800, 787}, cardBorder, page},
        {"users card, right", {1252, 500}, {1253, 500}, cardBorder, page},
        {"device row 1, right", {1237, 212}, {1238, 212}, rowBorder, card},
        {"device row 2, right", {1237, 272}, {1238, 272}, rowBorder, card},
        {"device row 3, right", {1237, 332}, {1238, 332}, rowBorder, card},
        {"device row 3, bottom", {800, 357}, {800, 358}, rowBorder, card},
    };
    for (const Edge& edge : edges) {
        EXPECT_EQ(image.at(edge.border.x, edge.border.y), edge.borderColour)
            << edge.name << ": " << kalyx::test::kaColorText(image.at(edge.border.x, edge.border.y));
        EXPECT_EQ(image.at(edge.beyond.x, edge.beyond.y), edge.beyondColour)
            << edge.name << ", beyond: " << kalyx::test::kaColorText(image.at(edge.beyond.x, edge.beyond.y));
    }
    kalyx::test::sendCloseRequest(screen_.display(), consoleWindow);
    ASSERT_TRUE(waitExit(*console));
}

} // namespace
