// The Filtering page with filtering off, end to end on the real program against the
// stand-in agent and its log of received calls, input through XTEST on the private Xvfb:
// every value control is disabled and takes nothing. Clicks, keys, a paste and the wheel
// on each of them change no value, save nothing into the settings file and send the agent
// nothing.
#include "ConsoleEndToEnd.h"

#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace disabled_filter_controls_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// Points of the 1260 x 820 console window: the tabs, where the pointer rests out of the
// way, and "Clear Log" on the Monitor page.
constexpr int kTabY = 50, kFilteringTabX = 113, kMonitorTabX = 185;
constexpr int kIdleX = 700, kIdleY = 812;
constexpr int kClearLogX = 1199, kClearLogY = 85;
// The form below "Filtering active", the range card's toolbar and its rule table included.
const KaRect kForm{8, 150, 1245, 630};

struct Point {
    const char* name;
    int x;
    int y;
};
// Every control the form disables, where a click lands on it.
const Point kComboBoxes[] = {{"Protocol", 340, 197}, {"Forward mode", 960, 197}, {"Range mode", 1100, 468}};
const Point kFields[] = {{"Source IP", 340, 258},
                         {"Destination IP", 960, 258},
                         {"Port minimum", 300, 320},
                         {"Port maximum", 900, 320},
                         {"rule search", 450, 535}};
const Point kArrows[] = {{"Port minimum up", 651, 311},
                         {"Port minimum down", 651, 328},
                         {"Port maximum up", 1228, 311},
                         {"Port maximum down", 1228, 328}};
const Point kButtons[] = {{"Route all traffic through TUN", 26, 380},
                          {"its caption", 140, 380},
                          {"New Allow", 955, 535},
                          {"New Block", 1073, 535},
                          {"Delete", 1189, 535},
                          {"the rule table", 600, 650},
                          {"its header", 214, 581}};

class DisabledFilterControlsEndToEnd : public ConsoleOnScreen {
protected:
    // A turn of the wheel each way at the point (X buttons 4 and 5).
    void wheelAt(Window window, int x, int y) {
        screen_.pointTo(window, x, y);
        for (const unsigned button : {4u, 5u, 5u}) {
            XTestFakeButtonEvent(screen_.display(), button, True, CurrentTime);
            XTestFakeButtonEvent(screen_.display(), button, False, CurrentTime);
        }
        XSync(screen_.display(), False);
    }
    // Everything a user might try on a control at the point.
    void tryEverything(Window window, const Point& at) {
        screen_.click(window, at.x, at.y);
        screen_.key(XK_Down);
        screen_.key(XK_Return);
        screen_.click(window, at.x, at.y);
        screen_.key(XK_space);
        screen_.type("5t");
        screen_.key(XK_Up);
        screen_.key(XK_v, true);
        wheelAt(window, at.x, at.y);
    }
};

// Filtering off, the agent signed in: clicks (the box, its caption, each combo box and its
// Down and Return, each arrow, each field, the rule editor's buttons and table), Space,
// typing, Up, a paste and the wheel on every disabled control. Nothing is pushed (the
// agent's next call is the Clear Log clicked after all of it), the form shows what it
// showed, and the settings file is as it was when the console has ended.
TEST_F(DisabledFilterControlsEndToEnd, NoInputOnADisabledControlChangesSavesOrSendsAnything) {
    ConsoleHome home;
    auto agent = startAgent(demoScript(R"("signedIn": true)"));
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    const Window window = screen_.mapped(Kind::Console);
    const std::string set = "call setRemoteConfig";
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, set, {"vpn/blocked_ranges"}) >= 1; })) << calls.text();
    ASSERT_TRUE(screen_.waitCatalogShown(window));
    const ConsoleScreenshot vpnsPage = screen_.settledShot(window, kForm);
    screen_.click(window, kFilteringTabX, kTabY);
    screen_.pointTo(window, kIdleX, kIdleY);
    ASSERT_TRUE(waitChanged(window, vpnsPage, kForm)) << "the Filtering page did not open";
    const ConsoleScreenshot before = screen_.save(window, "disabled-filter-1-off");
    const std::string settingsBefore = home.settingsText();
    ConsoleProcess clipboard(home, server_.display(), domain_, KALYX_X11_PEER, {"owner", "text", "4242"});
    ASSERT_TRUE(screen_.waitFor([&] { return clipboard.output().find("ready") != std::string::npos; }))
        << clipboard.output();

    const std::size_t mark = calls.mark();
    for (const Point& at : kComboBoxes)
        tryEverything(window, at);
    for (const Point& at : kFields)
        tryEverything(window, at);
    for (const Point& at : kArrows) {
        screen_.click(window, at.x, at.y);
        screen_.click(window, at.x, at.y);
        wheelAt(window, at.x, at.y);
    }
    for (const Point& at : kButtons) {
        tryEverything(window, at);
        screen_.click(window, at.x, at.y);
        screen_.click(window, at.x, at.y);
    }
    screen_.pointTo(window, kIdleX, kIdleY);

    // The agent takes calls in the order the console makes them: Clear Log's comes after
    // any push the input above made at once. (A typed address would go after a pause: the
    // form's pixels and the settings file written at the end tell of that.)
    screen_.click(window, kMonitorTabX, kTabY);
    screen_.pointTo(window, kIdleX, kIdleY);
    ASSERT_TRUE(waitChanged(window, before, kForm)) << "the Monitor page did not open";
    screen_.click(window, kClearLogX, kClearLogY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call clearLog") == 1; })) << calls.text();
    EXPECT_EQ(calls.count(mark, set), 0) << calls.text();

    screen_.click(window, kFilteringTabX, kTabY);
    screen_.pointTo(window, kIdleX, kIdleY);
    EXPECT_TRUE(screen_.waitFor([&] { return sameRegion(screen_.shot(window), before, kForm); }, 5s))
        << "the form changed: see e2e-disabled-filter-2-after.ppm";
    screen_.save(window, "disabled-filter-2-after");
    closeConsole(*console, window);
    EXPECT_EQ(home.settingsText(), settingsBefore);
}

} // namespace

} // namespace disabled_filter_controls_end_to_end_test
