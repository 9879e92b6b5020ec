// The console's pointer end to end: the real program, the stand-in agent and its log of
// received calls, the private Xvfb and XTEST input. The wheel and its sideways tilt over
// the controls that act change nothing at the agent; a click where a lock badge or an
// access switch is drawn hits it, also in a list that shows its scroll bar; a row's
// tool tip goes when the list scrolls under the pointer; and the Monitor log shows each
// new line from its start, its highlighted words where their characters are drawn.
#include "ConsoleEndToEnd.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace wheel_and_pointer_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

const KaColor kBadgeOff{124, 57, 57};
const KaColor kOnTrack{72, 148, 226};
// The "Clear Log" button's face on the Monitor page.
const KaColor kClearLogFace{22, 40, 49};
// The catalog's rows and the users card's device rows in the 1260 x 820 console window.
const KaRect kCatalogRows{10, 140, 320, 640};
const KaRect kDeviceRows{840, 140, 410, 640};
// Tabs, "Filtering active", and the Monitor page's bar card where "Clear Log" stands.
constexpr int kTabY = 50, kVpnsTabX = 40, kFilteringTabX = 113, kMonitorTabX = 185;
constexpr int kFilteringActiveX = 1072, kFilteringActiveY = 104;
const KaRect kMonitorBar{640, 60, 620, 80};
// The fill of a tool tip's box.
const KaColor kTipFill{15, 23, 42};

// The demo session with twelve more VPNs in the catalog and twelve more devices on the
// Office VPN: both lists show their scroll bars.
std::string manyRowsScript() {
    std::string script = demoScript();
    const std::string home =
        R"({"id": "vpn-home", "name": "Home", "subnet": "10.10.0.0/24", "ownerLabel": "Demo User", "members": 1})";
    const std::string build = R"("reservedIp": "10.8.0.9", "vpnEnabled": false, "controlOnline": false})";
    std::string vpns;
    std::string devices;
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        vpns += R"(, {"id": "vpn-extra-)" + n + R"(", "name": "Extra )" + n + R"(", "subnet": "10.20.)" + n +
                R"(.0/24", "ownerLabel": "Demo User", "members": 1})";
        devices += R"(, {"id": "dev-extra-)" + n + R"(", "machineName": "extra-)" + n +
                   R"(", "username": "ops", "platform": "Linux", "currentIp": "10.8.0.)" + std::to_string(20 + i) +
                   R"(", "vpnEnabled": false, "controlOnline": true})";
    }
    EXPECT_NE(script.find(home), std::string::npos);
    EXPECT_NE(script.find(build), std::string::npos);
    script.insert(script.find(home) + home.size(), vpns);
    script.insert(script.find(build) + build.size(), devices);
    return script;
}

// The first and last column of the colour on a line of the picture, within the region;
// {-1, -1} when the line has none.
std::pair<int, int> runOn(const ConsoleScreenshot& picture, const KaRect& region, int y, const KaColor& colour) {
    std::pair<int, int> run{-1, -1};
    for (int x = region.x; x < region.x + region.width; ++x) {
        if (!(picture.at(x, y) == colour))
            continue;
        run.first = run.first < 0 ? x : run.first;
        run.second = x;
    }
    return run;
}

// The tops of the badges whose whole height (50 rows) shows in the column, top first.
std::vector<int> wholeBadgeTops(const ConsoleScreenshot& picture, int x, const KaRect& region) {
    std::vector<int> tops;
    int top = -1;
    for (int y = region.y; y <= region.y + region.height; ++y) {
        const bool badge = y < region.y + region.height && picture.at(x, y) == kBadgeOff;
        if (badge && top < 0)
            top = y;
        if (!badge && top >= 0) {
            if (y - top == 50 && top > region.y)
                tops.push_back(top);
            top = -1;
        }
    }
    return tops;
}

// The bounding box of the colour within the region; an empty box when it is not there.
KaRect boxOf(const ConsoleScreenshot& picture, const KaRect& region, const KaColor& colour) {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = region.y; y < region.y + region.height; ++y)
        for (int x = region.x; x < region.x + region.width; ++x)
            if (picture.at(x, y) == colour) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? KaRect{} : KaRect{left, top, right - left + 1, bottom - top + 1};
}

class WheelAndPointerEndToEnd : public ConsoleOnScreen {
protected:
    // Signs in as the demo user by pointer and gives the console window once the catalog shows.
    Window signIn(ConsoleProcess& console) {
        EXPECT_TRUE(screen_.waitMapped(Kind::SignIn)) << console.output();
        signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
        EXPECT_TRUE(screen_.waitMapped(Kind::Console)) << console.output();
        const Window consoleWindow = screen_.mapped(Kind::Console);
        EXPECT_TRUE(screen_.waitFor([&] {
            return runOn(screen_.shot(consoleWindow), kCatalogRows, 168, kBadgeOff).first >= 0;
        })) << "the catalog did not show";
        return consoleWindow;
    }

    // Presses and releases the X button at the point, as often as asked.
    void buttonAt(Window window, int x, int y, unsigned button, int times = 1) {
        screen_.pointTo(window, x, y);
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(screen_.display(), button, True, CurrentTime);
            XTestFakeButtonEvent(screen_.display(), button, False, CurrentTime);
        }
        XSync(screen_.display(), False);
    }
    // Turns the wheel three notches down and up again and tilts it twice each way.
    void wheelAndTiltAt(Window window, int x, int y) {
        buttonAt(window, x, y, 5, 3);
        buttonAt(window, x, y, 4, 3);
        buttonAt(window, x, y, 6, 2);
        buttonAt(window, x, y, 7, 2);
    }
};

TEST_F(WheelAndPointerEndToEnd, TheWheelClicksNothingAndClicksHitWhatIsDrawn) {
    ConsoleHome home;
    TestAgentProcess agent(domain_, manyRowsScript());
    ASSERT_TRUE(agent.ready());
    AgentLines calls(agent);
    ConsoleProcess console(home, server_.display(), domain_);
    const Window window = signIn(console);
    ASSERT_NE(window, 0u);

    // The first row's badge as drawn, left of the catalog's scroll bar.
    const std::pair<int, int> badge = runOn(screen_.shot(window), kCatalogRows, 168, kBadgeOff);
    ASSERT_EQ(badge.second - badge.first + 1, 38) << "the badge is not whole on its line";
    // The Office VPN chosen: its devices, one switched on, in a list with its scroll bar.
    std::size_t mark = calls.mark();
    screen_.click(window, 100, 185);
    ASSERT_TRUE(screen_.waitFor([&] { return boxOf(screen_.shot(window), kDeviceRows, kOnTrack).height > 0; }))
        << "no devices shown";
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setInspectedHotspot", {"vpn-office"}) == 1; }))
        << calls.text();
    screen_.save(window, "w1-many-rows");
    const KaRect track = boxOf(screen_.shot(window), kDeviceRows, kOnTrack);
    const int trackMiddle = track.y + track.height / 2;
    const std::pair<int, int> trackRun = runOn(screen_.shot(window), kDeviceRows, trackMiddle, kOnTrack);
    ASSERT_EQ(trackRun.second - trackRun.first + 1, 40) << "the switch is not whole on its middle line";

    // The wheel and the tilt over the badges, the switches, "Clear Log" and "Filtering
    // active"; then one left click on "Filtering active", whose call comes after anything
    // the turns before it might have sent.
    mark = calls.mark();
    wheelAndTiltAt(window, badge.first + 2, 168);
    wheelAndTiltAt(window, badge.second - 2, 230);
    wheelAndTiltAt(window, trackRun.first + 2, trackMiddle);
    wheelAndTiltAt(window, trackRun.second - 2, trackMiddle + 60);
    screen_.click(window, kMonitorTabX, kTabY);
    ASSERT_TRUE(screen_.waitFor([&] { return boxOf(screen_.shot(window), kMonitorBar, kClearLogFace).width > 40; }))
        << "no Clear Log button";
    const KaRect clearLog = boxOf(screen_.shot(window), kMonitorBar, kClearLogFace);
    wheelAndTiltAt(window, clearLog.x + clearLog.width / 2, clearLog.y + clearLog.height / 2);
    screen_.click(window, kFilteringTabX, kTabY);
    wheelAndTiltAt(window, kFilteringActiveX, kFilteringActiveY);
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    // Each change pushes the whole filter, the blocked ranges among its keys.
    const std::string blocked = R"("vpn/blocked_ranges",)";
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setRemoteConfig", {blocked}) >= 1; }))
        << calls.text();
    for (const char* call : {"call setEndpointVpnState", "call clearLog", "call setInspectedHotspot"})
        EXPECT_EQ(calls.count(mark, call), 0) << call << "\n" << calls.text();
    EXPECT_EQ(calls.count(mark, "call setRemoteConfig", {blocked}), 1) << calls.text();

    // Back on the catalog, scrolled by a notch: the left edge of one whole badge and the
    // right edge of the next each turn that VPN on.
    screen_.click(window, kVpnsTabX, kTabY);
    // The catalog back on the page as it was, so that a change below is the notch's.
    ASSERT_TRUE(screen_.waitFor([&] { return runOn(screen_.shot(window), kCatalogRows, 168, kBadgeOff) == badge; }))
        << "the VPNs page did not come back";
    const std::vector<int> unscrolled = wholeBadgeTops(screen_.shot(window), badge.first + 2, kCatalogRows);
    buttonAt(window, 150, 400, 5);
    // The badges moved (the pointer's hover over a row changes the picture too).
    ASSERT_TRUE(screen_.waitFor([&] {
        return wholeBadgeTops(screen_.shot(window), badge.first + 2, kCatalogRows) != unscrolled;
    })) << "the catalog did not scroll";
    const ConsoleScreenshot scrolled = screen_.save(window, "w2-catalog-scrolled");
    const std::vector<int> tops = wholeBadgeTops(scrolled, badge.first + 2, kCatalogRows);
    ASSERT_GE(tops.size(), 2u);
    mark = calls.mark();
    screen_.click(window, badge.first, tops[0] + 25);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState") == 1; })) << calls.text();
    screen_.click(window, badge.second, tops[1] + 25);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState") == 2; })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call setInspectedHotspot"), 0) << calls.text();

    // The switch's drawn left and right edges each turn the laptop's access.
    mark = calls.mark();
    screen_.click(window, trackRun.first, trackMiddle);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState", {"dev-laptop"}) == 1; }))
        << calls.text();
    screen_.click(window, trackRun.second, trackMiddle);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState", {"dev-laptop"}) == 2; }))
        << calls.text();

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

// A catalog row's tip goes once the list scrolls under the resting pointer: another
// VPN's row is under it then.
TEST_F(WheelAndPointerEndToEnd, ARowsToolTipGoesWhenTheListScrollsUnderThePointer) {
    ConsoleHome home;
    TestAgentProcess agent(domain_, manyRowsScript());
    ASSERT_TRUE(agent.ready());
    ConsoleProcess console(home, server_.display(), domain_);
    const Window window = signIn(console);
    ASSERT_NE(window, 0u);
    // Where the tip opens, below and right of the pointer.
    const KaRect tipArea{116, 420, 300, 40};
    const auto tipPixels = [&] {
        const ConsoleScreenshot picture = screen_.shot(window);
        int count = 0;
        for (int y = tipArea.y; y < tipArea.y + tipArea.height; ++y)
            for (int x = tipArea.x; x < tipArea.x + tipArea.width; ++x)
                count += picture.at(x, y) == kTipFill ? 1 : 0;
        return count;
    };
    ASSERT_EQ(tipPixels(), 0);
    screen_.pointTo(window, 100, 400);
    ASSERT_TRUE(screen_.waitFor([&] { return tipPixels() > 500; })) << "no tool tip on the row";
    screen_.save(window, "w3-row-tool-tip");
    buttonAt(window, 100, 400, 5);
    EXPECT_TRUE(screen_.waitFor([&] { return tipPixels() == 0; }, 5s)) << "the tip of the row scrolled away stays";
    screen_.save(window, "w4-scrolled-without-tip");

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

// The Monitor log follows its end downwards only: after a line of 2,000 characters the
// start of that line shows, and the next line shows from its start too; the wheel's tilt
// scrolls it across. A highlighted
// word after six two-byte characters stands where it does after six ASCII letters.
TEST_F(WheelAndPointerEndToEnd, TheLogShowsEachLineFromItsStartAndPlacesHighlightsByCharacters) {
    ConsoleHome home;
    TestAgentProcess agent(domain_, demoScript());
    ASSERT_TRUE(agent.ready());
    ConsoleProcess console(home, server_.display(), domain_);
    const Window window = signIn(console);
    ASSERT_NE(window, 0u);
    screen_.click(window, kMonitorTabX, kTabY);
    screen_.pointTo(window, 700, 812);
    const KaRect log{0, 150, 1260, 620};
    ASSERT_TRUE(screen_.waitFor([&] { return boxOf(screen_.shot(window), kMonitorBar, kClearLogFace).width > 40; }))
        << "the Monitor page did not open";
    ASSERT_TRUE(redRows(screen_.shot(window), log).empty()) << "red in the log before the test's lines";

    // "ERROR" opens the wide line: red shows only while the line's start is in view.
    ASSERT_TRUE(publish(agent, R"(["publish","logLine","ERROR )" + std::string(1994, 'x') + R"("])"));
    ASSERT_TRUE(screen_.waitFor([&] { return redRows(screen_.shot(window), log).size() == 1; }, 10s))
        << "the start of the wide line is not in view";
    const RedRow wide = redRows(screen_.shot(window), log)[0];
    // The tilt scrolls the log across and back, no Shift needed.
    buttonAt(window, 600, 400, 7, 3);
    ASSERT_TRUE(screen_.waitFor([&] { return redRows(screen_.shot(window), log).empty(); }, 10s))
        << "the tilt did not scroll the log across";
    buttonAt(window, 600, 400, 6, 30);
    ASSERT_TRUE(screen_.waitFor([&] { return redRows(screen_.shot(window), log).size() == 1; }, 10s))
        << "the tilt did not scroll the log back";
    screen_.pointTo(window, 700, 812);
    ASSERT_TRUE(publish(agent, R"(["publish","logLine","FAILED after the wide line"])"));
    ASSERT_TRUE(screen_.waitFor([&] { return redRows(screen_.shot(window), log).size() == 2; }, 10s))
        << "the line after the wide one does not show its start";
    const std::vector<RedRow> both = redRows(screen_.save(window, "w5-log-after-a-wide-line"), log);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].left, wide.left) << "the view moved sideways";
    EXPECT_EQ(both[1].left, wide.left) << "the new line does not start where the wide one does";

    // Six "é" (two bytes each) and six "a" before the same word.
    ASSERT_TRUE(publish(agent, R"(["publish","logLine","\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 ERROR"])"));
    ASSERT_TRUE(screen_.waitFor([&] { return redRows(screen_.shot(window), log).size() == 3; }, 10s))
        << "the word after the accents is not shown";
    ASSERT_TRUE(publish(agent, R"(["publish","logLine","aaaaaa ERROR"])"));
    ASSERT_TRUE(screen_.waitFor([&] { return redRows(screen_.shot(window), log).size() == 4; }, 10s))
        << "the two lines' words are not both shown";
    // The newest line, on the current line's band, holds a red word: the save checks it reads.
    const std::vector<RedRow> words = redRows(screen_.save(window, "w6-log-words-after-accents"), log);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_GT(words[2].left, wide.left);
    EXPECT_NEAR(words[2].left, words[3].left, 1) << "the word after the accents is placed by bytes";

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

} // namespace

} // namespace wheel_and_pointer_end_to_end_test
