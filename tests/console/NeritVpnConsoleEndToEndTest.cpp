// The console end to end, as a user meets it: the real program, the stand-in agent, the
// private Xvfb, XTEST input and a watcher of the windows' MapNotify and UnmapNotify. Each
// test walks several paths of one session; every step saves its screenshot in the build
// folder (e2e-*.ppm), where the watcher holds its text to the contrast minimum as it
// saves it.
#include "console/NeritVpnConsoleRun.h"
#include "console/NeritVpnConsoleSingleInstance.h"
#include "console/VpnRangeRulesDelegate.h"
#include "core/types/KaPoint.h"

#include "ConsoleEndToEnd.h"
#include "ConsoleRowTextEdge.h"
#include "support/KaProcessStackScan.h"
#include "support/KaScopedKeysyms.h"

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
// The track of a switched-on device's toggle.
const KaColor kOnTrack{72, 148, 226};
// The Filtering page of the console window: its tab, "Filtering active" and "New Block".
constexpr int kFilteringTabX = 113, kFilteringTabY = 50;
constexpr int kFilteringActiveX = 1072, kFilteringActiveY = 104;
constexpr int kNewBlockX = 1074, kNewBlockY = 536;
// The console window's "Session" menu and where its rows open.
constexpr int kSessionMenuX = 1167, kSessionMenuY = 14;
const KaRect kSessionRows{1000, 28, 260, 60};
// How the agent prints the blocked ranges key of a push, before its value.
const std::string kBlocked = R"("vpn/blocked_ranges",)";
// The Filtering page's Source IP field, and its key as the agent logs it.
constexpr int kSourceIpX = 340, kSourceIpY = 258;
const std::string kSourceIp = R"("filter/src_ip",)";
// The status line at the foot of the sign-in window.
const KaRect kSignInStatusLine{28, 470, 384, 40};

// The console window from the keyboard: where the pointer rests out of the way, the tab
// bar, the underlines of the VPNs and Filtering tabs, the catalog's first two rows, the
// ring of the row the keys act on and the users card's title.
constexpr int kKeyboardIdleX = 700, kKeyboardIdleY = 812;
const KaRect kKeyboardTabBar{0, 30, 400, 36};
const KaRect kVpnsTabUnderline{10, 56, 60, 10};
const KaRect kFilteringTabUnderline{80, 56, 70, 10};
const KaRect kMonitorTabUnderline{155, 56, 65, 10};
const KaRect kCatalogRows{10, 140, 310, 190};
const KaRect kFirstCatalogRow{10, 150, 310, 62};
const KaRect kSecondCatalogRow{10, 212, 310, 60};
const KaColor kRowRing{130, 196, 255};
const KaRect kUsersTitle{340, 90, 500, 40};
// Inside the open "Session" item's pill, and inside its menu's current first row.
const KaRect kKeyboardOpenItem{1139, 5, 55, 18};
const KaRect kKeyboardCurrentRow{1048, 37, 200, 19};
// The ring around a menu row made current by the keyboard.
const KaColor kKeyRowRing{0, 84, 166};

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

// Points of the 1260 x 820 console window.
constexpr int kScreensFilteringTabX = 113, kScreensTabY = 50;
constexpr int kScreensMonitorTabX = 185;
constexpr int kScreensFilteringActiveX = 1072, kScreensFilteringActiveY = 104;
constexpr int kScreensNewAllowX = 955, kScreensNewBlockX = 1074, kScreensNewRuleY = 536;
constexpr int kScreensSessionMenuX = 1167, kScreensHelpMenuX = 1229, kScreensMenuBarY = 14;
const KaRect kScreensMenuBar{0, 0, 1260, 28};
// Where the menus of the bar open, and the first row of one.
const KaRect kScreensMenuRows{900, 28, 360, 80};
constexpr int kScreensFirstMenuRowX = 1150, kScreensFirstMenuRowY = 45;
// Where the sign-in window's suggestion list opens, under the e-mail field.
const KaRect kScreensSuggestionRows{50, 314, 320, 50};
// The same rows above the password field, whose focus border differs between the two states.
const KaRect kScreensListOnly{50, 314, 320, 43};
// The rules table's second row, where a new draft row appears.
constexpr int kScreensSecondRuleX = 400, kScreensSecondRuleY = 654;
const KaColor kScreensRulesBody{11, 24, 31};
const std::string kScreensBlocked = R"("vpn/blocked_ranges",)";

// Two remembered addresses, so that the suggestion list has a current row and another.
const char* const kTwoRememberedAddresses =
    R"({"login": {"baseUrl": "https://workspace.nerit.example",)"
    R"("emailHistory": "demo@nerit.example\nops@nerit.example","lastEmail": "demo@nerit.example"}})";

class ConsoleEndToEnd : public ConsoleOnScreen {
protected:
    Window root() const { return DefaultRootWindow(screen_.display()); }
    // Waits until the window shows at least that many lines of text.
    bool waitDrawn(Window window, int lines) {
        return screen_.waitFor([&] { return readabilityOf(screen_.shot(window)).lines >= lines; });
    }
    // Waits for a popup or dialog over the console's windows and for its text.
    Window waitPopup(int lines = 1) {
        Window popup = 0;
        if (!screen_.waitFor([&] { return (popup = screen_.topmostOther()) != 0; }))
            return 0;
        return waitDrawn(popup, lines) ? popup : 0;
    }
    // After a menu closes the bar must look as it did before it opened; a bar that keeps
    // a pill is left for the contrast check to judge, not waited for forever.
    void waitBarAsBefore(Window console, const ConsoleScreenshot& before) {
        screen_.waitFor([&] { return sameRegion(screen_.shot(console), before, kScreensMenuBar); }, 10s);
    }
};

// The scan behind the screens' check, on a drawn picture: glyph-high pieces side by side
// make a line (a faint one included, so it can fail), while a card's border, a divider
// and a large shape make none.
TEST(ConsoleTextLineScan, FindsLinesOfGlyphsAndLeavesBordersAndShapes) {
    const KaColor card{16, 31, 40};
    std::vector<KaColor> pixels(200 * 100, card);
    const auto fill = [&](int x, int y, int w, int h, const KaColor& colour) {
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                pixels[static_cast<std::size_t>(row) * 200 + column] = colour;
    };
    const KaColor border{47, 72, 82};
    fill(2, 2, 196, 1, border);
    fill(2, 97, 196, 1, border);
    fill(2, 2, 1, 96, border);
    fill(197, 2, 1, 96, border);
    fill(10, 50, 120, 1, border);          // a divider
    fill(140, 30, 40, 40, {220, 154, 84}); // a shape
    // A glyph like "n": two stems and a bar, 4 x 9.
    const auto glyph = [&](int x, int y, const KaColor& colour) {
        fill(x, y, 1, 9, colour);
        fill(x + 3, y, 1, 9, colour);
        fill(x + 1, y, 2, 1, colour);
    };
    for (int index = 0; index < 5; ++index)
        glyph(20 + index * 6, 20, {224, 231, 233});
    const KaColor faint{20, 35, 44};
    for (int index = 0; index < 4; ++index)
        glyph(20 + index * 6, 60, faint);

    auto lines = kalyx::test::kaFindTextLines(
        [&](int x, int y) {
            return x < 0 || y < 0 || x >= 200 || y >= 100 ? KaColor{-1, -1, -1}
                                                          : pixels[static_cast<std::size_t>(y) * 200 + x];
        },
        200, 100);
    ASSERT_EQ(lines.size(), 2u);
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.rect.y < b.rect.y; });
    EXPECT_EQ(lines[0].rect, (KaRect{20, 20, 28, 9}));
    EXPECT_EQ(lines[0].pieces, 5);
    EXPECT_EQ(lines[0].ink.background, card);
    EXPECT_GE(lines[0].ink.ratio, kalyx::test::kMinimumTextContrast);
    EXPECT_EQ(lines[1].rect, (KaRect{20, 60, 22, 9}));
    EXPECT_EQ(lines[1].ink.ink, faint);
    EXPECT_LT(lines[1].ink.ratio, 1.2);
}

// The row finder behind the cut-text check, on drawn rows: a catalog row (badge at its
// right end) and a device row, each found by its card's sides; ink in the last column of a
// text's room is a cut, ink one column before it is not, and the inspected row's border
// counts as a row's, as does the two-pixel ring of the row the keys act on, once.
TEST(ConsoleRowTextEdge, FindsRowsAndInkAtTheEndOfTheirTextsRoom) {
    const KaColor page{16, 31, 40};
    const KaColor ink{224, 231, 233};
    struct Row {
        const char* name;
        bool catalog;
        KaColor border;
        int inkFromEnd; // columns left of the room's end where the text's last ink sits
        bool cut;
        bool ring = false; // two columns a side, whose straight runs start up to three pixels apart
    };
    const Row rows[] = {
        {"catalog row, text ends one column short", true, {40, 63, 73}, 2, false},
        {"catalog row, text touches the edge", true, {40, 63, 73}, 1, true},
        {"inspected catalog row, text touches the edge", true, {220, 154, 84}, 1, true},
        {"device row, text ends one column short", false, {40, 63, 73}, 2, false},
        {"device row, text touches the edge", false, {40, 63, 73}, 1, true},
        {"ringed catalog row, text touches the edge", true, {130, 196, 255}, 1, true, true},
        {"ringed device row, text ends one column short", false, {130, 196, 255}, 2, false, true},
    };
    for (const Row& row : rows) {
        constexpr int kWidth = 400, kHeight = 80;
        std::vector<KaColor> pixels(kWidth * kHeight, page);
        const auto fill = [&](int x, int y, int w, int h, const KaColor& colour) {
            for (int yy = y; yy < y + h; ++yy)
                for (int xx = x; xx < x + w; ++xx)
                    pixels[static_cast<std::size_t>(yy) * kWidth + xx] = colour;
        };
        // The row's cell at (10, 10), 300 wide: the straight part of its card's two sides.
        const int left = 10, right = 309, top = 10;
        fill(left, top + 16, 1, 28, row.border);
        fill(right, top + (row.ring ? 15 : 16), 1, 28, row.border);
        if (row.ring) {
            fill(left + 1, top + 13, 1, 34, row.border);
            fill(right - 1, top + 13, 1, 34, row.border);
        }
        if (row.catalog)
            fill(right - 38, top + 5, 38, 50, {124, 57, 57});
        const int end = right - (row.catalog ? 46 : 63);
        // A text stem 9 high in the detail line whose last column is inkFromEnd before the end.
        fill(end - row.inkFromEnd - 2, top + 36, 3, 9, ink);
        const ConsoleRowTextEdges found = rowTextEdgesOf(
            [&](int x, int y) {
                return x < 0 || y < 0 || x >= kWidth || y >= kHeight ? KaColor{-1, -1, -1}
                                                                     : pixels[static_cast<std::size_t>(y) * kWidth + x];
            },
            kWidth, kHeight);
        EXPECT_EQ(found.catalogRows, row.catalog ? 1 : 0) << row.name;
        EXPECT_EQ(found.deviceRows, row.catalog ? 0 : 1) << row.name;
        EXPECT_EQ(found.cut.size(), row.cut ? 1u : 0u) << row.name;
    }
}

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
    ASSERT_TRUE(screen_.waitCatalogShown(consoleWindow));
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
    EXPECT_EQ(console->countOf("MainWindow is being deleted."), 0) << console->output();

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
    EXPECT_EQ(console->countOf("MainWindow is being deleted."), 0) << console->output();
}

// A second start from another display of the same account: there, a box and a line on
// standard output say on which display the console runs (whose window it brought forward);
// once the box is dismissed the start ends with 0, and the first console runs on.
TEST_F(ConsoleEndToEnd, ASecondStartOnAnotherDisplaySaysThereWhereTheConsoleRuns) {
    ConsoleHome home;
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
    kalyx::test::KaXvfbServer otherServer;
    ASSERT_TRUE(otherServer.started()) << otherServer.error();
    ScreenWatcher other(otherServer.display().c_str());
    ASSERT_TRUE(other.open());
    auto second = std::make_unique<ConsoleProcess>(home, otherServer.display(), domain_);
    Window box = 0;
    ASSERT_TRUE(other.waitFor([&] {
        box = other.topmostOther();
        return box != 0;
    })) << second->output();
    char* title = nullptr;
    ASSERT_NE(XFetchName(other.display(), box, &title), 0);
    EXPECT_STREQ(title, kNeritVpnConsoleRunsElsewhereTitle);
    XFree(title);
    EXPECT_EQ(second->countOf(kNeritVpnConsoleAlreadyRunning), 1) << second->output();
    EXPECT_EQ(second->countOf(neritVpnConsoleRunsElsewhereText(server_.display()).toStdString()), 1)
        << second->output();
    EXPECT_FALSE(second->ended()) << "the box went without the user";
    other.pointTo(box, 20, 20);
    other.key(XK_Return);
    ASSERT_TRUE(waitExit(*second)) << second->output();
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(other.mapped(Kind::Loading) + other.mapped(Kind::SignIn) + other.mapped(Kind::Console), 0u);
    EXPECT_FALSE(console->ended());
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Loading));
    ASSERT_TRUE(waitExit(*console)) << console->output();
}

// The start-up report box comes up over the loading window, stays above every window the
// session brings up until the user dismisses it, and its marker goes once it is shown.
// While it is up no other window of the console acts on a click or a key.
TEST_F(ConsoleEndToEnd, ReportBoxStaysOnTopUntilDismissed) {
    ConsoleHome home;
    home.leaveStartupFailure();
    auto agent = startAgent();
    AgentLines calls(*agent);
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

    // The box moved aside as a user would (both open centred on the screen, the box over
    // the sign-in fields): the form below takes no click and no key while the box is up.
    XMoveWindow(screen_.display(), box, 0, 0);
    XSync(screen_.display(), False);
    signInByPointer(signIn, "demo@nerit.example", "demo");

    // The agent reports a session signed in meanwhile: the console window too comes up
    // below the box, and its Session menu does not open while the box is up.
    ASSERT_TRUE(
        publish(*agent, R"(["publish","authState","{\"status\":\"ready\",\"email\":\"demo@nerit.example\"}"])"));
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    const Window consoleWindow = screen_.mapped(Kind::Console);
    EXPECT_TRUE(screen_.waitFor([&] { return screen_.above(box, consoleWindow); }, 10s)) << screen_.describeStack();
    EXPECT_EQ(screen_.mapped(Kind::Report), box);
    screen_.save(consoleWindow, "10-console-window-under-the-box");
    const ConsoleScreenshot closed = screen_.settledShot(consoleWindow, kSessionRows);
    screen_.click(consoleWindow, kSessionMenuX, kSessionMenuY);
    screen_.pointTo(consoleWindow, 600, 400);

    // OK dismisses it; the console window stays. The button is found by its colour, since
    // the box is as high as its texts.
    const ConsoleScreenshot boxPicture = screen_.shot(box);
    KaPoint ok{-1, -1};
    for (int y = boxPicture.height() - 1; y >= 0 && ok.x < 0; --y)
        for (int x = 0; x < boxPicture.width() && ok.x < 0; ++x)
            if (boxPicture.at(x, y) == KaColor{37, 99, 235})
                ok = {x + 20, y - 10};
    ASSERT_GE(ok.x, 0) << "no OK button";
    screen_.click(box, ok.x, ok.y);
    ASSERT_TRUE(screen_.waitUnmapped(Kind::Report));
    EXPECT_EQ(screen_.mapped(Kind::Console), consoleWindow);
    EXPECT_TRUE(sameRegion(screen_.settledShot(consoleWindow, kSessionRows), closed, kSessionRows))
        << "the click made while the box was up opened the Session menu";
    EXPECT_EQ(calls.count(0, "call loginUser"), 0) << "the form under the box signed in\n" << calls.text();

    // Now the menu opens with its Logout row.
    screen_.click(consoleWindow, kSessionMenuX, kSessionMenuY);
    ASSERT_TRUE(screen_.waitFor([&] { return !sameRegion(screen_.shot(consoleWindow), closed, kSessionRows); }))
        << "the Session menu shows nothing";
    screen_.save(consoleWindow, "10b-session-menu-after-the-box");
    screen_.pointTo(consoleWindow, 600, 400);
    screen_.key(XK_Escape);
    kalyx::test::sendCloseRequest(screen_.display(), consoleWindow);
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

// A password typed and signed in leaves no short-string buffer holding it on the stack of
// the console's process nor of the agent's (which reads its script from a file).
TEST_F(ConsoleEndToEnd, SignedInPasswordLeavesNoCopyOnEitherStack) {
    for (const std::string password : {"Zq7kW2pX", "Zq7kW2pXv9mT4rB"}) {
        SCOPED_TRACE(password.size());
        ConsoleHome home;
        std::string script = demoScript();
        script.replace(script.find(R"("password": "demo")"), 18, R"("password": ")" + password + "\"");
        const fs::path scriptFile = home.path / "agent-script.json";
        std::ofstream(scriptFile) << script;
        TestAgentProcess agent(domain_, AgentArguments{{"--script-file", scriptFile.string()}});
        ASSERT_TRUE(agent.ready());
        AgentLines calls(agent);
        auto console = startConsole(home);
        ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
        const std::size_t mark = calls.mark();
        screen_.signInByKeyboard(screen_.mapped(Kind::SignIn), "demo@nerit.example", password);
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
        ASSERT_EQ(calls.count(mark, "call loginUser", {"<password matches>"}), 1) << calls.text();
        ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
        ASSERT_TRUE(screen_.waitCatalogShown(screen_.mapped(Kind::Console)));
        EXPECT_EQ(kalyx::test::shortStringCopiesOnTheStack(console->pid(), password), 0u) << "the console's stack";
        EXPECT_EQ(kalyx::test::shortStringCopiesOnTheStack(agent.pid(), password), 0u) << "the agent's stack";
        kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
        ASSERT_TRUE(waitExit(*console));
    }
}

// A key of a Cyrillic layout types its letter into the e-mail field: the address the agent
// gets, and the console remembers once the agent has signed it in, holds it between the
// Latin letters typed around it.
TEST_F(ConsoleEndToEnd, CyrillicKeyTypesIntoTheEmailField) {
    kalyx::test::KaScopedKeysyms cyrillic(screen_.display(), {XK_Cyrillic_zhe});
    ASSERT_EQ(cyrillic.bound(), 1u);
    ConsoleHome home;
    const std::string address = "d\xD0\xB6mo@nerit.example";
    std::string script = demoScript();
    const std::string demoAddress = R"("email": "demo@nerit.example")";
    script.replace(script.find(demoAddress), demoAddress.size(), R"("email": ")" + address + "\"");
    auto agent = startAgent(script);
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    screen_.pointTo(signIn, 220, 40);
    const std::size_t mark = calls.mark();
    screen_.type("d");
    XTestFakeKeyEvent(screen_.display(), cyrillic.code(0), True, CurrentTime);
    XTestFakeKeyEvent(screen_.display(), cyrillic.code(0), False, CurrentTime);
    screen_.type("mo@nerit.example");
    screen_.save(signIn, "11b-cyrillic-typed");
    screen_.key(XK_Tab);
    screen_.type("demo");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>", "<password matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << calls.text() << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        return home.settingsText().find("\"lastEmail\": \"" + address + "\"") != std::string::npos;
    })) << home.settingsText();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// The console window from the keyboard alone: Tab reaches the tab bar, which shows the
// focus; Ctrl+Tab turns to Filtering and Ctrl+Shift+Tab back; Tab goes on into the VPN
// catalog, whose key row is ringed; Down and Return choose the second VPN, which the
// agent is asked for exactly as a click on the row asks.
TEST_F(ConsoleEndToEnd, ConsoleWindowWithTheKeyboardAlone) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    const Window window = consoleSignedInByKeyboard(*console);
    ASSERT_NE(window, 0u);
    const ConsoleScreenshot start = screen_.save(window, "31-keyboard-signed-in");
    ASSERT_TRUE(containsNear(start, kVpnsTabUnderline, kAccent, 0)) << "the VPNs tab is not the current one";

    // The first Tab gives the focus to the tab bar, which shows it (the menu bar is no Tab
    // stop: the window opens its menus for F10 and Alt); the page stays as it was.
    screen_.key(XK_Tab);
    ASSERT_TRUE(waitChanged(window, start, kKeyboardTabBar)) << "no focus shown on the tab bar";
    EXPECT_TRUE(sameRegion(screen_.shot(window), start, kCatalogRows));
    screen_.save(window, "32-keyboard-tab-bar-focused");

    screen_.key(XK_Tab, true);
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(window);
        return containsNear(now, kFilteringTabUnderline, kAccent, 0) && !(now.at(285, 168) == kBadgeOff);
    })) << "Ctrl+Tab did not turn to Filtering";
    screen_.save(window, "33-keyboard-filtering");

    screen_.key(XK_Tab, true, true);
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(window);
        return containsNear(now, kVpnsTabUnderline, kAccent, 0) && now.at(285, 168) == kBadgeOff;
    })) << "Ctrl+Shift+Tab did not turn back to VPNs";

    // Tab on into the catalog: its first row wears the ring; Down moves it to the second.
    screen_.key(XK_Tab);
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(window), kFirstCatalogRow, kRowRing, 0); }))
        << "no key row in the catalog";
    EXPECT_FALSE(containsNear(screen_.shot(window), kSecondCatalogRow, kRowRing, 0));
    screen_.save(window, "34-keyboard-catalog-focused");
    screen_.key(XK_Down);
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(window);
        return containsNear(now, kSecondCatalogRow, kRowRing, 0) && !containsNear(now, kFirstCatalogRow, kRowRing, 0);
    })) << "Down did not move the key row";

    const std::size_t mark = calls.mark();
    const ConsoleScreenshot beforeChoice = screen_.shot(window);
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setInspectedHotspot") >= 1; })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setInspectedHotspot", {"vpn-lab"}), 1) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setInspectedHotspot", {"vpn-office"}), 0) << calls.text();
    ASSERT_TRUE(waitChanged(window, beforeChoice, kUsersTitle)) << "the users card still shows no VPN";
    // The catalog payload that marks the chosen row leaves the ring on it.
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(window);
        return containsNear(now, kSecondCatalogRow, kRowRing, 0) && !containsNear(now, kFirstCatalogRow, kRowRing, 0);
    })) << "the ring left the chosen row";
    screen_.save(window, "35-keyboard-second-vpn-chosen");

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// An agent that takes the sign-in and never says a word of it (no answer, no sign-in
// state): the sign-in goes on for a while as an agent's may, in the sign-in window, which
// stays up and then says the error in the error tone, not an endless "Signing in".
TEST_F(ConsoleEndToEnd, SilentAgentGivesTheSignInWindowBack) {
    ConsoleHome home;
    auto agent = startAgent(demoScript(R"("answers":{"loginUser":null})"));
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const std::size_t changes = screen_.mark();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call loginUser") == 1; })) << calls.text();
    EXPECT_EQ(screen_.mapsSince(changes, Kind::Console), 0);
    ASSERT_TRUE(screen_.waitFor(
        [&] {
            const Window window = screen_.mapped(Kind::SignIn);
            return window != 0 && containsNear(screen_.shot(window), kSignInStatusLine, kErrorTone, 2);
        },
        60s))
        << "no error text in the error tone";
    EXPECT_EQ(screen_.mapsSince(changes, Kind::Loading), 0);
    EXPECT_EQ(screen_.unmapsSince(changes, Kind::SignIn), 0) << "the sign-in window left the screen";
    screen_.save(screen_.mapped(Kind::SignIn), "12-silent-agent");
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// An agent that comes back without a word about its sign-in state strands no one, nor is
// the lost agent's session shown as its own: after the grace the sign-in window is back,
// never the console window, and a state the agent publishes later still decides.
TEST_F(ConsoleEndToEnd, AgentThatComesBackSilentGivesTheSignInWindowBack) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();

    // Plays no session: it publishes nothing at all.
    agent = startAgent("{}");
    const std::size_t changes = screen_.mark();
    const auto cameBack = std::chrono::steady_clock::now();
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn, 10s)) << screen_.describeStack() << console->output();
    EXPECT_LT(std::chrono::steady_clock::now() - cameBack, 10s);
    EXPECT_EQ(screen_.mapsSince(changes, Kind::Console), 0) << "the lost agent's session was shown";
    EXPECT_EQ(screen_.mapped(Kind::Loading), 0u);
    screen_.save(screen_.mapped(Kind::SignIn), "12b-silent-agent-came-back");

    // The agent's own word, when it comes, is what counts.
    for (std::string line; !(line = agent->nextLine(100ms)).empty();) {
    }
    std::string answer = agent->command(
        R"(["publish","authState","{\"status\":\"ready\",\"email\":\"demo@nerit.example\",\"error\":\"\"}"])");
    while (answer.rfind("call ", 0) == 0)
        answer = agent->nextLine();
    ASSERT_EQ(answer, "ok");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ::kill(console->pid(), SIGTERM);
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

// The agent's "setRemoteConfig" lines after the mark, each as printed.
std::vector<std::string> configCalls(AgentLines& calls, std::size_t mark) {
    std::vector<std::string> found;
    const std::vector<std::string>& lines = calls.lines();
    for (std::size_t index = mark; index < lines.size(); ++index)
        if (lines[index].rfind("call setRemoteConfig", 0) == 0)
            found.push_back(lines[index]);
    return found;
}

// The filter form outlives the console: after a close and a restart the agent gets the
// very keys it had before, not the pass-through values.
TEST_F(ConsoleEndToEnd, FilterFormIsKeptAcrossACloseAndRestart) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    Window window = screen_.mapped(Kind::Console);
    screen_.click(window, kFilteringTabX, kFilteringTabY);
    std::size_t mark = calls.mark();
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked}) == 1; }))
        << calls.text();
    screen_.click(window, kSourceIpX, kSourceIpY);
    mark = calls.mark();
    screen_.type("10.1.2.3");
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kSourceIp + R"("10.1.2.3")"}) >= 1;
    })) << calls.text();
    mark = calls.mark();
    screen_.click(window, kNewBlockX, kNewBlockY);
    screen_.type("192.168.10.12");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("192.168.10.12/32")"}) == 1;
    })) << calls.text();
    // The push the rule made is the form as it stands: the ten lines ending in its range
    // (pushes of the address typed before may still have been arriving at the mark).
    std::vector<std::string> pushed = configCalls(calls, 0);
    const std::string lastKey = "call setRemoteConfig [" + kBlocked + R"("192.168.10.12/32"])";
    ASSERT_GE(pushed.size(), 10u) << calls.text();
    ASSERT_EQ(pushed.back(), lastKey) << calls.text();
    pushed.erase(pushed.begin(), pushed.end() - 10);
    EXPECT_NE(pushed[2].find(kSourceIp + R"("10.1.2.3")"), std::string::npos) << calls.text();
    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);

    // The same agent, still signed in, meets the console again: its first push is the
    // form as it was, and nothing stored was dropped.
    mark = calls.mark();
    console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] { return configCalls(calls, mark).size() >= 10; })) << calls.text();
    const std::vector<std::string> restored = configCalls(calls, mark);
    EXPECT_EQ(std::vector<std::string>(restored.begin(), restored.begin() + 10), pushed) << calls.text();
    window = screen_.mapped(Kind::Console);
    screen_.click(window, kFilteringTabX, kFilteringTabY);
    screen_.save(window, "15b-filtering-after-restart");
    EXPECT_EQ(console->countOf("Stored filter value"), 0) << console->output();
    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// The e-mail suggestions opened and closed again leave nothing behind: after a click into
// the e-mail field and Down (the popup opens under it, over the "Password" caption) and a
// click back into the password field, the window is as it was, the password field aside
// (its caret blinks), with no popup border and no focus colour on the e-mail field's last
// column.
TEST_F(ConsoleEndToEnd, ClosedSuggestionsLeaveTheSignInWindowAsItWas) {
    ConsoleHome home;
    // An address remembered from an earlier sign-in: the list has a row.
    fs::create_directories(home.settingsFile().parent_path());
    std::ofstream(home.settingsFile()) << R"({"login": {"emailHistory": "demo@nerit.example",)"
                                          R"("lastEmail": "demo@nerit.example"}})";
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    // A first, wrong sign-in: the window shows the agent's error from then on.
    std::size_t mark = calls.mark();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "wrong");
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        const Window window = screen_.mapped(Kind::SignIn);
        return window != 0 && containsNear(screen_.shot(window), kSignInStatusLine, kErrorTone, 2);
    }));
    const Window signIn = screen_.mapped(Kind::SignIn);
    // The pointer off the Sign In button it pressed (the window stayed up under it), and the
    // button drawn in its own colour, no longer the pointer's.
    screen_.pointTo(signIn, 220, 40);
    ASSERT_TRUE(screen_.waitFor([&] {
        return screen_.shot(signIn).at(56, 440) == KaColor{220, 154, 84};
    })) << "the Sign In button stays lit after the pointer left it";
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
    const KaRect underEmail{40, SignInPoints::kEmailY + 20, 360, 40};
    screen_.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
    screen_.key(XK_Down);
    ASSERT_TRUE(screen_.waitFor([&] { return !sameRegion(screen_.shot(signIn), before, underEmail); }))
        << "no suggestions under the e-mail field";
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
    const Window consoleWindow = consoleSignedInByPointer(*console);
    ASSERT_NE(consoleWindow, 0u);
    screen_.click(consoleWindow, 100, 185);
    // The demo VPN's second device is switched on: its track in the on colour.
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(consoleWindow), kDeviceToggles, kOnTrack, 0); }))
        << "no devices shown";
    const ConsoleScreenshot image = screen_.save(consoleWindow, "17-vpn-devices");
    // The knob of a switched-on device, the lightest pixel on a row of its track, stands
    // out from that track at the 3:1 asked of a control's graphics.
    KaColor knob = kOnTrack;
    for (int y = kDeviceToggles.y; y < kDeviceToggles.y + kDeviceToggles.height; ++y) {
        if (!containsNear(image, {kDeviceToggles.x, y, kDeviceToggles.width, 1}, kOnTrack, 0))
            continue;
        for (int x = kDeviceToggles.x; x < kDeviceToggles.x + kDeviceToggles.width; ++x)
            if (kalyx::test::kaRelativeLuminance(image.at(x, y)) > kalyx::test::kaRelativeLuminance(knob))
                knob = image.at(x, y);
    }
    EXPECT_GE(kalyx::test::kaContrastRatio(knob, kOnTrack), 3.0) << kalyx::test::kaColorText(knob);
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

// The VPN whose users were shown when the agent died is still the chosen row once a new
// agent has signed in, but that agent knows of no chosen VPN: a click on the row asks it
// for the users again instead of leaving "VPN user inventory not loaded" for good.
TEST_F(ConsoleEndToEnd, ChosenVpnIsAskedForAgainAfterTheAgentCameBack) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startConsole(home);
    const auto signInAndChooseOffice = [&](AgentLines& calls) {
        const Window consoleWindow = consoleSignedInByPointer(*console);
        ASSERT_NE(consoleWindow, 0u);
        const std::size_t mark = calls.mark();
        screen_.click(consoleWindow, 100, 185);
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setInspectedHotspot", {"vpn-office"}) == 1; }))
            << calls.text();
        ASSERT_TRUE(screen_.waitFor([&] {
            return containsNear(screen_.shot(consoleWindow), kDeviceToggles, kOnTrack, 0);
        })) << "no devices shown";
    };
    {
        AgentLines calls(*agent);
        signInAndChooseOffice(calls);
    }
    ASSERT_FALSE(HasFatalFailure());
    agent->kill(SIGKILL);
    agent->wait();
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
    agent = startAgent();
    AgentLines calls(*agent);
    signInAndChooseOffice(calls);
    ASSERT_FALSE(HasFatalFailure());
    screen_.save(screen_.mapped(Kind::Console), "17b-vpn-devices-after-agent-came-back");
    // Shown now: one more click on the row asks for nothing.
    const std::size_t mark = calls.mark();
    screen_.click(screen_.mapped(Kind::Console), 100, 185);
    screen_.click(screen_.mapped(Kind::Console), 100, 245);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setInspectedHotspot") >= 1; }));
    EXPECT_EQ(calls.count(mark, "call setInspectedHotspot", {"vpn-office"}), 0) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setInspectedHotspot", {"vpn-lab"}), 1) << calls.text();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ASSERT_TRUE(waitExit(*console));
}

// A menu opened with the pointer answers the keys of its rows: Escape closes it and leaves
// the window as it was, Down and Return choose "Logout", which signs out.
TEST_F(ConsoleEndToEnd, AnOpenMenuAnswersTheKeyboard) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    const Window consoleWindow = consoleSignedInByPointer(*console);
    ASSERT_NE(consoleWindow, 0u);
    // What a closed menu leaves is compared with this: no picture of a repaint halfway.
    const ConsoleScreenshot closed = screen_.settledShot(consoleWindow, kScreensMenuRows);

    for (const int menuX : {kSessionMenuX, kScreensHelpMenuX}) {
        screen_.click(consoleWindow, menuX, kSessionMenuY);
        ASSERT_TRUE(waitChanged(consoleWindow, closed, kScreensMenuRows)) << "no menu at " << menuX;
        screen_.key(XK_Escape);
        EXPECT_TRUE(
            screen_.waitFor([&] { return sameRegion(screen_.shot(consoleWindow), closed, kScreensMenuRows); }, 10s))
            << "Escape left the menu at " << menuX << " open";
    }

    screen_.click(consoleWindow, kSessionMenuX, kSessionMenuY);
    ASSERT_TRUE(waitChanged(consoleWindow, closed, kScreensMenuRows));
    EXPECT_EQ(screen_.shot(consoleWindow).count(kScreensMenuRows, kKeyRowRing), 0)
        << "a menu opened by the pointer rings a row";
    screen_.key(XK_Down);
    // The row chosen by key shows a ring: its hover fill alone hardly differs from white.
    EXPECT_TRUE(screen_.waitFor([&] { return screen_.shot(consoleWindow).count(kScreensMenuRows, kKeyRowRing) > 200; }))
        << "the row chosen by key has no ring";
    screen_.save(consoleWindow, "18-session-menu-row-chosen-by-key");
    const std::size_t mark = calls.mark();
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call logoutUser") == 1; })) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(waitExit(*console));
}

// The menu bar from the keyboard alone: F10 opens the bar's first menu on screen
// ("Session"), as Alt+S does, Escape closes either, Left from "Session" wraps round to "?"
// and Right comes back, where Return chooses "Logout": the agent is asked to sign out and
// the sign-in window is back.
TEST_F(ConsoleEndToEnd, SignOutWithTheKeyboardAlone) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    // The pointer rests on the status bar, away from the menu bar: only keys act.
    const Window window = consoleSignedInByKeyboard(*console);
    ASSERT_NE(window, 0u);
    // The bar and the rows under it settled: what a closed menu leaves is compared with this.
    const ConsoleScreenshot closed =
        screen_.settledShot(window, {0, 0, kScreensMenuBar.width, kScreensMenuRows.y + kScreensMenuRows.height});
    const auto waitClosed = [&] {
        return screen_.waitFor(
            [&] {
                const ConsoleScreenshot now = screen_.shot(window);
                return sameRegion(now, closed, kScreensMenuRows) && sameRegion(now, closed, kScreensMenuBar);
            },
            10s);
    };

    screen_.key(XK_F10);
    ASSERT_TRUE(waitChanged(window, closed, kScreensMenuRows)) << "F10 opened no menu";
    const ConsoleScreenshot first = screen_.save(window, "41-keyboard-first-menu");
    screen_.key(XK_Escape);
    ASSERT_TRUE(waitClosed()) << "Escape left the menu open";

    screen_.key(XK_s, false, false, true);
    ASSERT_TRUE(waitChanged(window, closed, kScreensMenuRows)) << "Alt+S opened no menu";
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).count(kScreensMenuRows, kKeyRowRing) > 200; }))
        << "the current row of a menu opened by key has no ring";
    const ConsoleScreenshot session = screen_.save(window, "42-keyboard-session-menu");
    EXPECT_TRUE(sameRegion(first, session, kScreensMenuBar)) << "F10 and Alt+S opened different items";
    // The open item and the current row are marked, and their texts stay readable there.
    for (const KaRect& text : {kKeyboardOpenItem, kKeyboardCurrentRow}) {
        const kalyx::test::KaInkContrast contrast =
            kalyx::test::kaInkContrast([&](int x, int y) { return session.at(x, y); }, text);
        const kalyx::test::KaInkContrast before =
            kalyx::test::kaInkContrast([&](int x, int y) { return closed.at(x, y); }, text);
        const std::string where = std::to_string(text.x) + "," + std::to_string(text.y);
        EXPECT_FALSE(contrast.background == before.background) << where << " is not marked";
        EXPECT_GE(contrast.ratio, kalyx::test::kMinimumTextContrast)
            << where << ": " << kalyx::test::kaColorText(contrast.ink) << " on "
            << kalyx::test::kaColorText(contrast.background);
    }
    screen_.key(XK_Escape);
    ASSERT_TRUE(waitClosed()) << "Escape left the menu open";

    screen_.key(XK_F10);
    ASSERT_TRUE(waitChanged(window, closed, kScreensMenuRows));
    screen_.key(XK_Left);
    ASSERT_TRUE(waitChanged(window, session, kScreensMenuBar)) << "Left from the first menu opened no other";
    screen_.key(XK_Right);
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(window);
        return sameRegion(now, session, kScreensMenuBar) && sameRegion(now, session, kScreensMenuRows);
    })) << "Right from the rightmost menu did not come back to Session";

    const std::size_t mark = calls.mark();
    const std::size_t screens = screen_.mark();
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call logoutUser") == 1; })) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    EXPECT_TRUE(screen_.waitUnmapped(Kind::Console));
    EXPECT_EQ(screen_.unmapsSince(screens, Kind::Console), 1);
    screen_.save(screen_.mapped(Kind::SignIn), "43-keyboard-signed-out");
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// Alt and a menu's letter pressed in a text field open that menu and type nothing into
// the field: the letter never reaches the agent as a filter value, and the field has the
// focus back when the menu closes.
TEST_F(ConsoleEndToEnd, AltAndAMenuLetterInAFieldOpensTheMenuAndTypesNothing) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    const Window window = screen_.mapped(Kind::Console);
    screen_.click(window, kFilteringTabX, kFilteringTabY);
    std::size_t mark = calls.mark();
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked}) == 1; }))
        << calls.text();
    screen_.click(window, kSourceIpX, kSourceIpY);
    screen_.pointTo(window, kKeyboardIdleX, kKeyboardIdleY);
    // The box is drawn checked, without hover, before the picture the closed menu is
    // compared with.
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).at(1065, 95) == kAccent; }));
    const ConsoleScreenshot closed = screen_.settledShot(window, kScreensMenuRows);

    mark = calls.mark();
    screen_.key(XK_s, false, false, true);
    ASSERT_TRUE(waitChanged(window, closed, kScreensMenuRows)) << "Alt+S in a field opened no menu";
    screen_.key(XK_Escape);
    ASSERT_TRUE(screen_.waitFor([&] { return sameRegion(screen_.shot(window), closed, kScreensMenuRows); }, 10s))
        << "Escape left the menu open";

    // The focus is back in the field: what is typed now lands there and is sent.
    screen_.type("10.1.2.3");
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kSourceIp + R"("10.1.2.3")"}) >= 1;
    })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {kSourceIp + R"("s")"}), 0) << calls.text();
    screen_.save(window, "44-alt-letter-in-a-field");
}

// A double click in a field selects the word under the pointer, and typing replaces just
// that word; a double click on a rule's range opens its editor with the whole text
// selected, and typing replaces the whole range.
TEST_F(ConsoleEndToEnd, DoubleClickedTextIsReplacedByWhatIsTyped) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    screen_.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
    screen_.type("wrong@nerit.example");
    // On "wrong", the first word of the address.
    screen_.click(signIn, 66, SignInPoints::kEmailY);
    screen_.click(signIn, 66, SignInPoints::kEmailY);
    screen_.type("demo");
    screen_.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
    screen_.type("demo");
    std::size_t mark = calls.mark();
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    const Window consoleWindow = screen_.mapped(Kind::Console);

    screen_.click(consoleWindow, kFilteringTabX, kFilteringTabY);
    mark = calls.mark();
    screen_.click(consoleWindow, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("")"}) == 1; }))
        << calls.text();
    screen_.click(consoleWindow, kNewBlockX, kNewBlockY);
    screen_.type("10.1.2.3");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("10.1.2.3/32")"}) == 1;
    })) << calls.text();
    // The rule's range cell, in the table's first row.
    mark = calls.mark();
    screen_.click(consoleWindow, 400, 616);
    screen_.click(consoleWindow, 400, 616);
    screen_.type("10.20.0.5");
    screen_.save(consoleWindow, "19-rule-range-retyped");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("10.20.0.5/32")"}) == 1;
    })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {"10.1.2.3"}), 0) << calls.text();
    kalyx::test::sendCloseRequest(screen_.display(), consoleWindow);
    ASSERT_TRUE(waitExit(*console));
}

// The "Custom base URL" box is a stop of Tab, in the order the window shows (base URL,
// box, e-mail, password, Sign In): it shows that it has the focus, and Space checks it,
// so that a custom URL can be typed and signed in with, all from the keyboard.
TEST_F(ConsoleEndToEnd, CheckBoxesShowTheFocusAndAnswerSpace) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    // The left edge of the box's indicator, and the field focus colour.
    const KaRect indicatorEdge{SignInPoints::kCustomX - 10, SignInPoints::kCustomY - 2, 2, 4};
    const KaColor focusBorder{59, 130, 246};
    screen_.pointTo(signIn, 220, 40);
    ASSERT_TRUE(waitDrawn(signIn, 4));
    EXPECT_FALSE(containsNear(screen_.shot(signIn), indicatorEdge, focusBorder, 0));
    // From the e-mail field back to the box, which stands between it and the base URL.
    screen_.key(XK_ISO_Left_Tab);
    EXPECT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(signIn), indicatorEdge, focusBorder, 0); }))
        << "no focus shown on the box";
    screen_.save(signIn, "20-custom-url-box-focused");
    screen_.key(XK_space);
    screen_.key(XK_ISO_Left_Tab);
    screen_.key(XK_a, true);
    screen_.type("https://custom.nerit.example");
    // On over the box to the e-mail field.
    screen_.key(XK_Tab);
    screen_.key(XK_Tab);
    screen_.type("demo@nerit.example");
    screen_.key(XK_Tab);
    screen_.type("demo");
    // Sign In is the stop after the password; Space presses it.
    const std::size_t mark = calls.mark();
    screen_.key(XK_Tab);
    screen_.key(XK_space);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<base URL differs>", "<e-mail matches>", "<password matches>"}), 1)
        << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ASSERT_TRUE(waitExit(*console));
}

// The start-up report (a message box), the sign-in window, its suggestions, the VPNs
// page, both menus open and closed, the About dialog, the Filtering page with rules and
// a selected draft row, and the Monitor page with its log.
TEST_F(ConsoleEndToEnd, EveryScreenReadsAtTheBodyTextMinimum) {
    ConsoleHome home;
    home.leaveStartupFailure();
    fs::create_directories(home.settingsFile().parent_path());
    std::ofstream(home.settingsFile()) << kTwoRememberedAddresses;
    TestAgentProcess agent(domain_, demoScript());
    ASSERT_TRUE(agent.ready());
    AgentLines calls(agent);
    ConsoleProcess console(home, server_.display(), domain_);

    // The report box over the first window.
    ASSERT_TRUE(screen_.waitMapped(Kind::Report)) << console.output();
    const Window box = screen_.mapped(Kind::Report);
    ASSERT_TRUE(waitDrawn(box, 3));
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console.output();
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.above(box, screen_.mapped(Kind::SignIn)); }, 10s));
    screen_.save(root(), "20-message-box");
    screen_.click(box, 312, 142);
    ASSERT_TRUE(screen_.waitUnmapped(Kind::Report));

    // The sign-in window, then its suggestions: both addresses once the field is empty.
    const Window signIn = screen_.mapped(Kind::SignIn);
    ASSERT_TRUE(waitDrawn(signIn, 8));
    screen_.save(root(), "21-sign-in");
    // The list is drawn inside the window, over the password block.
    const ConsoleScreenshot closedList = screen_.shot(signIn);
    screen_.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
    screen_.key(XK_a, true);
    screen_.key(XK_BackSpace);
    ASSERT_TRUE(waitChanged(signIn, closedList, kScreensSuggestionRows)) << "no suggestion list";
    screen_.save(root(), "22-suggestions-open");
    // Escape closes the list; the e-mail field keeps the focus for the address typed next.
    screen_.key(XK_Escape);
    ASSERT_TRUE(screen_.waitFor([&] { return sameRegion(screen_.shot(signIn), closedList, kScreensListOnly); }))
        << "Escape left the suggestion list open";

    // Signed in (the list leaves with the focus): the VPNs page with its catalog.
    screen_.type("demo@nerit.example");
    screen_.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
    screen_.type("demo");
    screen_.click(signIn, SignInPoints::kSignInX, SignInPoints::kSignInY);
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console.output();
    const Window window = screen_.mapped(Kind::Console);
    ASSERT_TRUE(screen_.waitCatalogShown(window));
    screen_.save(root(), "23-vpns");

    // The Session menu open (drawn inside the window), then closed again.
    const ConsoleScreenshot barClosed = screen_.shot(window);
    screen_.click(window, kScreensSessionMenuX, kScreensMenuBarY);
    ASSERT_TRUE(waitChanged(window, barClosed, kScreensMenuRows)) << "the Session menu did not open";
    screen_.save(root(), "24-session-menu-open");
    screen_.pointTo(window, 600, 400);
    screen_.key(XK_Escape);
    ASSERT_TRUE(screen_.waitFor([&] { return sameRegion(screen_.shot(window), barClosed, kScreensMenuRows); }))
        << "Escape left the Session menu open";
    waitBarAsBefore(window, barClosed);
    screen_.save(root(), "25-session-menu-closed");

    // The "?" menu, its About dialog, and the bar after both have gone.
    screen_.click(window, kScreensHelpMenuX, kScreensMenuBarY);
    ASSERT_TRUE(waitChanged(window, barClosed, kScreensMenuRows)) << "the help menu did not open";
    screen_.save(root(), "26-help-menu-open");
    screen_.click(window, kScreensFirstMenuRowX, kScreensFirstMenuRowY);
    const Window about = waitPopup(4);
    ASSERT_NE(about, 0u) << "no About dialog; " << screen_.describeStack();
    screen_.save(root(), "27-about");
    kalyx::test::sendCloseRequest(screen_.display(), about);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.topmostOther() == 0; })) << screen_.describeStack();
    screen_.pointTo(window, 600, 400);
    waitBarAsBefore(window, barClosed);
    screen_.save(root(), "28-menus-closed-after-about");

    // The Filtering page, filtering on, a Block rule stored and a new draft row selected.
    screen_.click(window, kScreensFilteringTabX, kScreensTabY);
    std::size_t mark = calls.mark();
    screen_.click(window, kScreensFilteringActiveX, kScreensFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig") >= 1; })) << calls.text();
    mark = calls.mark();
    screen_.click(window, kScreensNewBlockX, kScreensNewRuleY);
    screen_.type("192.168.10.12");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kScreensBlocked + R"("192.168.10.12/32")"}) == 1;
    })) << calls.text();
    screen_.click(window, kScreensNewAllowX, kScreensNewRuleY);
    screen_.key(XK_Escape);
    ASSERT_TRUE(screen_.waitFor([&] {
        return !(screen_.shot(window).at(kScreensSecondRuleX, kScreensSecondRuleY) == kScreensRulesBody);
    })) << "no draft row";
    screen_.save(root(), "29-filtering-rules");

    // The Monitor page with the session's log.
    const ConsoleScreenshot filtering = screen_.shot(window);
    screen_.click(window, kScreensMonitorTabX, kScreensTabY);
    ASSERT_TRUE(screen_.waitFor([&] {
        return !sameRegion(screen_.shot(window), filtering, {20, 150, 600, 200});
    })) << "the Monitor page did not open";
    screen_.save(root(), "30-monitor");

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
    EXPECT_EQ(console.exitCode(), 0);
}

} // namespace

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// The buttons' base and the rules table's body on the Filtering page.
const KaColor kRulesButton{22, 40, 49};
const KaColor kRulesBody{11, 24, 31};
// The page's vertical bar, this far left of the window's right edge.
constexpr int kBarInset = 14;
// The "Block" pill of a rule's row.
const KaColor kBlockPill{132, 74, 74};
// At 760 x 480 with the page at the top: the Protocol combo box, a point on it, and the
// page's vertical bar.
const KaRect kProtocolBox{17, 181, 432, 32};
constexpr int kProtocolX = 230;
constexpr int kProtocolY = 197;
const KaRect kVerticalBar{760 - kBarInset, 64, kBarInset, 370};

class ConsoleSmallWindow : public ConsoleOnScreen {
protected:
    // Resizes the window as a user would and waits until it shows the new size.
    void resizeTo(Window window, int w, int h) {
        XResizeWindow(screen_.display(), window, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(screen_.display(), False);
        ASSERT_TRUE(screen_.waitFor([&] {
            const ConsoleScreenshot picture = screen_.shot(window);
            return picture.width() == w && picture.height() == h;
        }));
    }
    // Turns the wheel over the point until the window stops changing (sideways while
    // Shift is held); true when it changed.
    bool wheelUntilStill(Window window, int x, int y, unsigned button, bool shift = false) {
        screen_.pointTo(window, x, y);
        const KeyCode shiftKey = XKeysymToKeycode(screen_.display(), XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(screen_.display(), shiftKey, True, CurrentTime);
        const bool changed = turnWheel(window, button);
        if (shift)
            XTestFakeKeyEvent(screen_.display(), shiftKey, False, CurrentTime);
        XSync(screen_.display(), False);
        return changed;
    }
    // Turns the wheel notch by notch where the pointer is; true when every notch changed the picture.
    bool turnWheelNotches(Window window, unsigned button, int notches) {
        for (int notch = 0; notch < notches; ++notch) {
            const ConsoleScreenshot before = screen_.shot(window);
            XTestFakeButtonEvent(screen_.display(), button, True, CurrentTime);
            XTestFakeButtonEvent(screen_.display(), button, False, CurrentTime);
            XSync(screen_.display(), False);
            if (!screen_.waitFor([&] { return !screen_.shot(window).samePixels(before); }))
                return false;
        }
        return true;
    }
    bool turnWheel(Window window, unsigned button) {
        ConsoleScreenshot before = screen_.shot(window);
        bool changed = false;
        // A notch that moved nothing leaves the picture as it was. How long that takes to tell
        // follows the slowest notch that moved: on a loaded machine a repaint can take longer
        // than a quiet one's two seconds, and the page's end must not be seen too early.
        std::chrono::milliseconds patience = 2s;
        for (int notch = 0; notch < 60; ++notch) {
            const auto sent = std::chrono::steady_clock::now();
            XTestFakeButtonEvent(screen_.display(), button, True, CurrentTime);
            XTestFakeButtonEvent(screen_.display(), button, False, CurrentTime);
            XSync(screen_.display(), False);
            bool moved = false;
            screen_.waitFor(
                [&] {
                    moved = !screen_.shot(window).samePixels(before);
                    return moved;
                },
                patience);
            if (!moved)
                return changed;
            changed = true;
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
            patience = std::max(patience, 3 * took);
            before = screen_.shot(window);
        }
        return changed;
    }
};

// A console window lower and narrower than the Filtering page: the page scrolls, every
// control is reached with the wheel, and the rules table keeps rows in view.
TEST_F(ConsoleSmallWindow, TheFilteringPageScrollsToEveryControl) {
    ConsoleHome home;
    auto agent = std::make_unique<TestAgentProcess>(domain_, demoScript());
    ASSERT_TRUE(agent->ready());
    AgentLines calls(*agent);
    ConsoleProcess console(home, server_.display(), domain_);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console.output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    signInByPointer(signIn, "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console.output();
    const Window window = screen_.mapped(Kind::Console);

    // 1260 x 690: the whole width, too low for the page.
    resizeTo(window, 1260, 690);
    screen_.click(window, 113, 50);
    std::size_t mark = calls.mark();
    screen_.click(window, 1058, 104); // "Filtering active", left of the vertical bar
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig") > 0; })) << calls.text();
    screen_.save(window, "16-filtering-1260x690-top");
    // Scrolled to the end with the wheel over the vertical bar: the rules editor comes up.
    ASSERT_TRUE(wheelUntilStill(window, 1260 - kBarInset, 300, 5)) << "the page did not scroll";
    // "New Block", now 94 pixels higher than in a window of full height.
    mark = calls.mark();
    screen_.click(window, 1060, 439);
    screen_.type("192.168.10.12");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("192.168.10.12/32")"}) == 1;
    })) << calls.text();
    const ConsoleScreenshot low = screen_.save(window, "17-filtering-1260x690-bottom");
    // The new rule's row (its "Block" pill) and the body under it, above the help line.
    EXPECT_TRUE(low.contains({20, 500, 200, 40}, kBlockPill)) << "no rule row in view";
    EXPECT_TRUE(low.contains({20, 540, 600, 70}, kRulesBody)) << "no table body in view";

    // 760 x 480: a bar on each axis. Back at the top, "Filtering active" is at hand:
    // off and on again, each sent to the agent.
    resizeTo(window, 760, 480);
    wheelUntilStill(window, 760 - kBarInset, 200, 4);
    const ConsoleScreenshot top = screen_.save(window, "18-filtering-760x480-top");
    // The wheel turned with the pointer on the Protocol box, which the user has not focused,
    // scrolls the page past it: the box keeps "All" and the agent is sent nothing.
    const std::size_t beforeWheel = calls.mark();
    screen_.pointTo(window, kProtocolX, kProtocolY);
    const ConsoleScreenshot pointed = screen_.save(window, "18a-filtering-760x480-pointer-on-protocol");
    ASSERT_TRUE(turnWheelNotches(window, 5, 3)) << "the wheel moved nothing";
    const ConsoleScreenshot scrolled = screen_.save(window, "18b-filtering-760x480-wheel-over-protocol");
    EXPECT_FALSE(sameRegion(scrolled, pointed, kVerticalBar)) << "the page did not scroll";
    wheelUntilStill(window, 760 - kBarInset, 200, 4);
    EXPECT_TRUE(sameRegion(screen_.shot(window), top, kProtocolBox)) << "the Protocol box changed";
    mark = calls.mark();
    screen_.click(window, 640, 104);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("")"}) == 1; }))
        << calls.text();
    mark = calls.mark();
    screen_.click(window, 640, 104);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("192.168.10.12/32")"}) == 1;
    })) << calls.text();
    // Only the two pushes of the clicks since the wheel, the second with protocol 0 ("All").
    EXPECT_EQ(calls.count(beforeWheel, "call setRemoteConfig", {R"("filter/protocol",)"}), 2) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {R"("filter/protocol","0")"}), 1) << calls.text();
    // Down to the end: the rules editor's buttons, the rule and the table's body. The
    // clicks focused the check box half in view without scrolling the page sideways:
    // Shift and the wheel find its left edge where it was.
    ASSERT_TRUE(wheelUntilStill(window, 760 - kBarInset, 200, 5)) << "the page did not scroll";
    EXPECT_FALSE(wheelUntilStill(window, 760 - kBarInset, 200, 4, true)) << "a click scrolled the page sideways";
    const ConsoleScreenshot bottom = screen_.save(window, "19-filtering-760x480-bottom");
    EXPECT_TRUE(bottom.contains({0, 60, 740, 380}, kRulesButton)) << "no rules button in view";
    EXPECT_TRUE(bottom.contains({0, 60, 740, 380}, kBlockPill)) << "no rule row in view";
    EXPECT_TRUE(bottom.contains({0, 60, 740, 380}, kRulesBody)) << "no rules table in view";
    // Nothing of the page is drawn over the status bar under it.
    EXPECT_FALSE(bottom.contains({0, 456, 700, 24}, kRulesBody));

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

// A row's text that is wider than its room ends in "…" instead of being cut mid-glyph at
// the edge of that room: the catalog's rows (the Lab VPN's owner is a long address) and a
// chosen VPN's device rows (one machine with a long name), at each window size the tests
// use. The rows are found on the screen by their cards, so none can go unchecked.
TEST_F(ConsoleSmallWindow, RowTextsEndInsideTheirRoomAtEveryWindowSize) {
    ConsoleHome home;
    std::string script = demoScript();
    const std::string shortName = R"("machineName": "pi-sensor")";
    ASSERT_NE(script.find(shortName), std::string::npos);
    script.replace(script.find(shortName), shortName.size(),
                   R"("machineName": "pi-sensor-north-wing-cold-store-rack-07-shelf-3-left-bay-unit-12")");
    auto agent = std::make_unique<TestAgentProcess>(domain_, script);
    ASSERT_TRUE(agent->ready());
    ConsoleProcess console(home, server_.display(), domain_);
    const Window window = consoleSignedInByPointer(console);
    ASSERT_NE(window, 0u);
    // The Lab VPN, second in the catalog: its two devices.
    screen_.click(window, 100, 245);
    const auto rowsOf = [](const ConsoleScreenshot& picture) {
        return rowTextEdgesOf([&](int x, int y) { return picture.at(x, y); }, picture.width(), picture.height());
    };
    ASSERT_TRUE(screen_.waitFor([&] { return rowsOf(screen_.shot(window)).deviceRows == 2; }))
        << "the Lab VPN's devices are not shown";
    // The pointer off the rows, so that no tool tip covers them.
    screen_.pointTo(window, 560, 400);

    struct Size {
        int width;
        int height;
        const char* name;
    };
    const Size sizes[] = {
        {1260, 820, "31-rows-1260x820"}, {1260, 690, "32-rows-1260x690"}, {760, 480, "33-rows-760x480"}};
    for (const Size& size : sizes) {
        resizeTo(window, size.width, size.height);
        const ConsoleScreenshot picture = screen_.save(window, size.name);
        const ConsoleRowTextEdges rows = rowsOf(picture);
        EXPECT_EQ(rows.catalogRows, 3) << size.name;
        EXPECT_EQ(rows.deviceRows, 2) << size.name;
        for (const std::string& cut : rows.cut)
            ADD_FAILURE() << size.name << ": " << cut;
    }

    // The Lab row's whole text is at hand: resting the pointer on the row brings up its
    // tool tip under the pointer, wider than the row's room (past the catalog card's edge).
    const ConsoleScreenshot bare = screen_.shot(window);
    screen_.pointTo(window, 100, 245);
    ASSERT_TRUE(waitChanged(window, bare, {116, 267, 200, 30})) << "no tool tip on the Lab row";
    const ConsoleScreenshot tip = screen_.save(window, "34-row-tool-tip");
    EXPECT_FALSE(sameRegion(tip, bare, {330, 267, 30, 30})) << "the tool tip is no wider than the row";

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

} // namespace

// The e-mail suggestions from the keyboard: the highlighted row follows Down and Up, and
// Return takes the row that is highlighted (the address signed in with, and remembered
// first once the agent has signed it in).
TEST_F(ConsoleEndToEnd, SuggestionHighlightFollowsTheKeysAndReturnTakesIt) {
    ConsoleHome home;
    fs::create_directories(home.settingsFile().parent_path());
    std::ofstream(home.settingsFile()) << kTwoRememberedAddresses;
    // The agent's account is the second address.
    std::string script = demoScript();
    const std::string demoAddress = R"("email": "demo@nerit.example")";
    script.replace(script.find(demoAddress), demoAddress.size(), R"("email": "ops@nerit.example")");
    auto agent = startAgent(script);
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    screen_.pointTo(signIn, 220, 40);
    ASSERT_TRUE(waitDrawn(signIn, 8));
    // The remembered address puts the focus into the password: back to the e-mail field,
    // emptied, so that both addresses are offered ("demo@" first, then "ops@").
    screen_.key(XK_ISO_Left_Tab);
    screen_.key(XK_a, true);
    screen_.key(XK_BackSpace);
    const KaColor highlight{219, 234, 254};
    const auto highlighted = [&](int row) {
        const ConsoleScreenshot now = screen_.shot(signIn);
        return (now.at(300, 329) == highlight) == (row == 0) && (now.at(300, 358) == highlight) == (row == 1);
    };
    ASSERT_TRUE(screen_.waitFor([&] { return highlighted(0); })) << "the list does not highlight its first row";
    screen_.save(signIn, "36a-suggestions-first-row");
    screen_.key(XK_Down);
    ASSERT_TRUE(screen_.waitFor([&] { return highlighted(1); }, 10s)) << "Down left the highlight where it was";
    screen_.save(signIn, "36b-suggestions-down");
    screen_.key(XK_Up);
    ASSERT_TRUE(screen_.waitFor([&] { return highlighted(0); }, 10s)) << "Up left the highlight where it was";
    screen_.key(XK_Down);
    ASSERT_TRUE(screen_.waitFor([&] { return highlighted(1); }, 10s));
    screen_.key(XK_Return);
    screen_.key(XK_Tab);
    screen_.type("demo");
    const std::size_t mark = calls.mark();
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") == 1; })) << console->output();
    // The highlighted "ops@" was taken, signed in and is remembered first.
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>", "<password matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        return home.settingsText().find(R"("emailHistory": "ops@nerit.example\ndemo@nerit.example")") !=
               std::string::npos;
    })) << home.settingsText();
    EXPECT_NE(home.settingsText().find(R"("lastEmail": "ops@nerit.example")"), std::string::npos)
        << home.settingsText();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::Console));
    ASSERT_TRUE(waitExit(*console));
}

// The Filtering and Monitor pages with the keyboard alone: Tab reaches "Filtering active"
// (Space checks it), the buttons and the rules table; a Block rule is added (Space on
// "New Block", typed, Return), edited (F2), an Allow rule added beside it, the Block rule
// selected with Up and deleted with Delete; then "Clear Log" is reached and pressed.
// Each step reaches the agent as the pointer's would; the focused button and the selected
// row wear their rings.
TEST_F(ConsoleEndToEnd, RulesAndTheLogWithTheKeyboardAlone) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    const Window window = consoleSignedInByKeyboard(*console);
    ASSERT_NE(window, 0u);
    const std::string allowed = R"("vpn/allowed_ranges",)";

    // The tab bar, Filtering, and its first stop: "Filtering active", checked with Space.
    screen_.key(XK_Tab);
    screen_.key(XK_Tab, true);
    ASSERT_TRUE(
        screen_.waitFor([&] { return containsNear(screen_.shot(window), kFilteringTabUnderline, kAccent, 0); }));
    std::size_t mark = calls.mark();
    screen_.key(XK_Tab);
    screen_.key(XK_space);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("")"}) == 1; }))
        << calls.text();

    // On past the form's fields, the range mode, the search field and "New Allow" to
    // "New Block", which wears a ring in its text colour.
    const KaRect newBlockRingEdge{1020, 528, 6, 16};
    const KaColor buttonText{216, 225, 228};
    EXPECT_FALSE(containsNear(screen_.shot(window), newBlockRingEdge, buttonText, 0));
    for (int stop = 0; stop < 11; ++stop)
        screen_.key(XK_Tab);
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(window), newBlockRingEdge, buttonText, 0); }))
        << "no ring on New Block";
    screen_.save(window, "37a-keyboard-new-block-focused");

    // Added: Space opens the new row's range, Return commits it.
    mark = calls.mark();
    screen_.key(XK_space);
    screen_.type("192.168.10.12");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("192.168.10.12/32")"}) == 1;
    })) << calls.text();

    // Edited: the table has the focus back on the rule's range; F2 opens it again.
    mark = calls.mark();
    screen_.key(XK_F2);
    screen_.key(XK_a, true);
    screen_.type("10.20.0.5");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("10.20.0.5/32")"}) == 1;
    })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {"192.168.10.12"}), 0) << calls.text();

    // An Allow rule beside it: back over "Delete" and "New Block" to "New Allow".
    mark = calls.mark();
    for (int stop = 0; stop < 3; ++stop)
        screen_.key(XK_ISO_Left_Tab);
    screen_.key(XK_space);
    screen_.type("10.44.0.0/24");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        return calls.count(mark, "call setRemoteConfig", {allowed + R"("10.44.0.0/24")"}) == 1;
    })) << calls.text();

    // Selected: the Block rule is the first row, above the new Allow rule; Up reaches it
    // and rings it.
    const int firstRuleY = kScreensSecondRuleY - VpnRangeRulesDelegate::kRowHeight;
    const KaColor rowRing{130, 196, 255};
    EXPECT_FALSE(containsNear(screen_.shot(window), {20, firstRuleY - 14, 20, 28}, rowRing, 0));
    screen_.key(XK_Up);
    ASSERT_TRUE(screen_.waitFor([&] {
        return containsNear(screen_.shot(window), {20, firstRuleY - 14, 20, 28}, rowRing, 0);
    })) << "no ring on the Block rule's row";
    screen_.save(window, "37b-keyboard-block-rule-selected");

    // Deleted: the Block rule goes, the Allow rule stays.
    mark = calls.mark();
    screen_.key(XK_Delete);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {kBlocked + R"("")"}) == 1; }))
        << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {allowed + R"("10.44.0.0/24")"}), 1) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {"10.20.0.5"}), 0) << calls.text();
    screen_.save(window, "37c-keyboard-block-rule-deleted");

    // Monitor: Ctrl+Tab from inside the page, Tab to "Clear Log", Space.
    screen_.key(XK_Tab, true);
    const KaRect clearLogRingEdge{1157, 78, 6, 14};
    // The Monitor page drawn, before Tab: the ring is looked for against its button as it was.
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot now = screen_.shot(window);
        return containsNear(now, kMonitorTabUnderline, kAccent, 0) &&
               !containsNear(now, kFilteringTabUnderline, kAccent, 0);
    })) << "Ctrl+Tab did not turn to Monitor";
    const ConsoleScreenshot monitor = screen_.settledShot(window, clearLogRingEdge);
    mark = calls.mark();
    screen_.key(XK_Tab);
    ASSERT_TRUE(waitChanged(window, monitor, clearLogRingEdge)) << "no ring on Clear Log";
    screen_.save(window, "37d-keyboard-clear-log-focused");
    screen_.key(XK_space);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call clearLog") == 1; })) << calls.text();

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// A message box's OK answers Return: the start-up report goes with the key alone.
TEST_F(ConsoleEndToEnd, ReportBoxAnswersReturn) {
    ConsoleHome home;
    home.leaveStartupFailure();
    auto agent = startAgent();
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Report)) << console->output();
    const Window box = screen_.mapped(Kind::Report);
    ASSERT_TRUE(waitDrawn(box, 3));
    screen_.pointTo(box, 200, 40);
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitUnmapped(Kind::Report)) << "Return left the report box up";
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(waitExit(*console));
    EXPECT_EQ(console->exitCode(), 0);
}

// A click leaves no focus ring: a clicked tab shows none, and a clicked catalog row keeps
// its orange "inspected" border. A key afterwards (F3, which does nothing else) brings the
// ring back, so the first picture is no picture of a ring not drawn yet.
TEST_F(ConsoleEndToEnd, AClickedTabOrRowShowsNoFocusRing) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startConsole(home);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u);
    const KaColor inspectedBorder{220, 154, 84};
    const KaRect firstRowLeftEdge{18, 165, 10, 30};

    screen_.click(window, 100, 185);
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(window), firstRowLeftEdge, inspectedBorder); }))
        << "no inspected border on the clicked row";
    screen_.pointTo(window, kKeyboardIdleX, kKeyboardIdleY);
    screen_.save(window, "38a-clicked-row");
    EXPECT_FALSE(containsNear(screen_.shot(window), kFirstCatalogRow, kRowRing, 0)) << "a ring on the clicked row";
    screen_.key(XK_F3);
    ASSERT_TRUE(screen_.waitFor([&] { return containsNear(screen_.shot(window), kFirstCatalogRow, kRowRing, 0); }))
        << "no ring after a key";

    screen_.click(window, kFilteringTabX, kFilteringTabY);
    ASSERT_TRUE(
        screen_.waitFor([&] { return containsNear(screen_.shot(window), kFilteringTabUnderline, kAccent, 0); }));
    screen_.pointTo(window, kKeyboardIdleX, kKeyboardIdleY);
    const ConsoleScreenshot clicked = screen_.save(window, "38b-clicked-tab");
    screen_.key(XK_F3);
    EXPECT_TRUE(waitChanged(window, clicked, kKeyboardTabBar)) << "the clicked tab showed its ring already";
    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(waitExit(*console));
}
