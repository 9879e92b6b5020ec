// Held keys and the other mouse buttons end to end: the real console, the stand-in agent
// and its log of received calls, the private Xvfb repeating a key held through XTEST as a
// user's keyboard does (after 660 ms, 25 times a second). A key held for 1.5 s on the
// sign-in form, on a device row and on "Clear Log" sends one call; the middle, right, back
// and forward buttons over a menu row, the spin box arrows, the combo boxes and a scroll
// bar send nothing and change nothing.
#include "ConsoleEndToEnd.h"
#include "ConsoleKeyRepeat.h"

#include <chrono>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace held_keys_and_buttons_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// Points of the 1260 x 820 console window: the tabs, the catalog's Office and Lab rows,
// the laptop's device row (away from its switch), where the pointer rests out of the way,
// and the ring of a focused "Clear Log".
constexpr int kTabY = 50, kVpnsTabX = 40, kFilteringTabX = 113, kMonitorTabX = 185;
constexpr int kOfficeX = 100, kOfficeY = 185, kLabY = 245;
constexpr int kLaptopRowX = 600, kLaptopRowY = 272;
constexpr int kIdleX = 700, kIdleY = 812;
const KaRect kClearLogRingEdge{1157, 78, 6, 14};
constexpr int kClearLogX = 1199, kClearLogY = 85;
const KaRect kDeviceToggles{1170, 190, 70, 160};
const KaColor kOnTrack{72, 148, 226};
// The catalog's scroll bar (its groove below the thumb, and the thumb) and its rows.
constexpr int kCatalogBarX = 305, kCatalogGrooveY = 700, kCatalogThumbY = 300;
const KaRect kCatalogRows{10, 150, 310, 620};
// The Session menu's title and its first row, "Logout"; where the menu opens.
constexpr int kSessionX = 1167, kSessionY = 14, kLogoutX = 1150, kLogoutY = 45;
const KaRect kMenuRows{900, 28, 360, 80};
// The Filtering page: "Filtering active", the ports' arrows, the two combo boxes, and the card of the form
// with the range mode beneath it, where the boxes' lists would open.
constexpr int kPortMinUpX = 651, kPortUpY = 311, kPortMaxDownX = 1228, kPortDownY = 328;
constexpr int kFilteringActiveX = 1072, kFilteringActiveY = 104;
constexpr int kProtocolX = 340, kProtocolY = 197, kRangeModeX = 1100, kRangeModeY = 468;
// The "Forward mode" box, pressed last as a mark, and its left edge, where its focus ring shows.
constexpr int kForwardModeX = 960, kForwardModeY = 197;
const KaRect kForwardModeEdge{676, 184, 3, 26};
const KaRect kFilterForm{8, 150, 1245, 420};
// Inside the ports' fields and the two boxes, and below the boxes where their lists open.
const KaRect kFormValues[] = {{20, 306, 600, 28},  {680, 306, 520, 28}, {20, 184, 600, 26},
                              {967, 455, 240, 26}, {17, 216, 1226, 80}, {963, 490, 280, 70}};

// A connection of its own that counts the key presses the server sends to a window.
class KeyPressCounter {
public:
    explicit KeyPressCounter(Window window) : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) {
            XSelectInput(display_, window, KeyPressMask);
            XSync(display_, False);
        }
    }
    ~KeyPressCounter() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    KeyPressCounter(const KeyPressCounter&) = delete;
    KeyPressCounter& operator=(const KeyPressCounter&) = delete;

    int presses() {
        if (display_ == nullptr)
            return -1;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            presses_ += event.type == KeyPress ? 1 : 0;
        }
        return presses_;
    }

private:
    Display* display_;
    int presses_ = 0;
};

// The demo session with twelve more VPNs: the catalog shows its scroll bar.
std::string longCatalogScript() {
    std::string script = demoScript();
    const std::string home =
        R"({"id": "vpn-home", "name": "Home", "subnet": "10.10.0.0/24", "ownerLabel": "Demo User", "members": 1})";
    std::string vpns;
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::to_string(i);
        vpns += R"(, {"id": "vpn-extra-)" + n + R"(", "name": "Extra )" + n + R"(", "subnet": "10.20.)" + n +
                R"(.0/24", "ownerLabel": "Demo User", "members": 1})";
    }
    EXPECT_NE(script.find(home), std::string::npos);
    script.insert(script.find(home) + home.size(), vpns);
    return script;
}

// Whether a switched-on device's track shows in the users card.
bool onTrackShown(const ConsoleScreenshot& picture) {
    for (int y = kDeviceToggles.y; y < kDeviceToggles.y + kDeviceToggles.height; ++y)
        for (int x = kDeviceToggles.x; x < kDeviceToggles.x + kDeviceToggles.width; ++x)
            if (picture.at(x, y) == kOnTrack)
                return true;
    return false;
}

class HeldKeysAndButtonsEndToEnd : public ConsoleOnScreen {
protected:
    // Holds the key down for 1.5 s with the pointer resting on the window, and lets it go;
    // gives how many presses the server sent the window meanwhile (the repeats among them).
    int holdKey(Window window, KeySym symbol) {
        KeyPressCounter counter(window);
        const KeyCode code = XKeysymToKeycode(screen_.display(), symbol);
        XTestFakeKeyEvent(screen_.display(), code, True, CurrentTime);
        XSync(screen_.display(), False);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        screen_.waitFor([&] { return std::chrono::steady_clock::now() >= until; });
        XTestFakeKeyEvent(screen_.display(), code, False, CurrentTime);
        XSync(screen_.display(), False);
        return counter.presses();
    }
    // Presses and releases the X button at the point.
    void buttonAt(Window window, int x, int y, unsigned button) {
        screen_.pointTo(window, x, y);
        XTestFakeButtonEvent(screen_.display(), button, True, CurrentTime);
        XTestFakeButtonEvent(screen_.display(), button, False, CurrentTime);
        XSync(screen_.display(), False);
    }
    // Chooses the VPN by its catalog row and waits for the agent to be asked for its users.
    bool inspect(Window window, AgentLines& calls, int rowY, const char* id) {
        const std::size_t mark = calls.mark();
        screen_.click(window, kOfficeX, rowY);
        return screen_.waitFor([&] { return calls.count(mark, "call setInspectedHotspot", {id}) == 1; });
    }
};

// Space and Return held on a focused device row and on "Clear Log", and Return held on
// the sign-in form: the server repeats each key about twenty times, and the agent gets one
// call per hold. Each count is read after a later call (choosing a VPN), which comes after
// anything the hold sent.
TEST_F(HeldKeysAndButtonsEndToEnd, AHeldKeySendsOneCall) {
    const UserKeyRepeat repeat(screen_.display());
    ConsoleHome home;
    TestAgentProcess agent(domain_, demoScript());
    ASSERT_TRUE(agent.ready());
    AgentLines calls(agent);
    ConsoleProcess console(home, server_.display(), domain_);

    // The sign-in form by keys, Return held in the password field.
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console.output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    screen_.pointTo(signIn, 220, 40);
    screen_.type("demo@nerit.example");
    screen_.key(XK_Tab);
    screen_.type("demo");
    holdKey(signIn, XK_Return);
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console.output();
    const Window window = screen_.mapped(Kind::Console);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, "call loginUser") >= 1; })) << calls.text();
    ASSERT_TRUE(inspect(window, calls, kOfficeY, "vpn-office")) << calls.text();
    EXPECT_EQ(calls.count(0, "call loginUser"), 1) << calls.text();

    // The laptop's row, focused by a click beside its switch; Space held, then Return. A
    // click on "Clear Log" follows as the later call.
    ASSERT_TRUE(screen_.waitFor([&] { return onTrackShown(screen_.shot(window)); })) << "no devices shown";
    for (const KeySym key : {XK_space, XK_Return}) {
        SCOPED_TRACE(key == XK_space ? "Space on a device row" : "Return on a device row");
        screen_.click(window, kLaptopRowX, kLaptopRowY);
        screen_.pointTo(window, kIdleX, kIdleY);
        const std::size_t mark = calls.mark();
        EXPECT_GE(holdKey(window, key), 10) << "the server did not repeat the key";
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call setEndpointVpnState") >= 1; }))
            << calls.text();
        screen_.click(window, kMonitorTabX, kTabY);
        screen_.click(window, kClearLogX, kClearLogY);
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call clearLog") == 1; })) << calls.text();
        EXPECT_EQ(calls.count(mark, "call setEndpointVpnState"), 1) << calls.text();
        screen_.click(window, kVpnsTabX, kTabY);
    }

    // "Clear Log", reached by Tab from the Monitor tab; Space held, then Return. Choosing
    // another VPN follows as the later call.
    const char* const vpns[] = {"vpn-lab", "vpn-office"};
    const int rows[] = {kLabY, kOfficeY};
    for (int turn = 0; turn < 2; ++turn) {
        const KeySym key = turn == 0 ? XK_space : XK_Return;
        SCOPED_TRACE(key == XK_space ? "Space on Clear Log" : "Return on Clear Log");
        screen_.click(window, kMonitorTabX, kTabY);
        screen_.pointTo(window, kIdleX, kIdleY);
        const ConsoleScreenshot monitor = screen_.settledShot(window, kClearLogRingEdge);
        screen_.key(XK_Tab);
        ASSERT_TRUE(waitChanged(window, monitor, kClearLogRingEdge)) << "no ring on Clear Log";
        const std::size_t mark = calls.mark();
        EXPECT_GE(holdKey(window, key), 10) << "the server did not repeat the key";
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call clearLog") >= 1; })) << calls.text();
        screen_.click(window, kVpnsTabX, kTabY);
        ASSERT_TRUE(inspect(window, calls, rows[turn], vpns[turn])) << calls.text();
        EXPECT_EQ(calls.count(mark, "call clearLog"), 1) << calls.text();
    }
    EXPECT_EQ(calls.count(0, "call loginUser"), 1) << calls.text();
    EXPECT_EQ(calls.count(0, "call logoutUser"), 0) << calls.text();

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

// The middle, right, back and forward buttons over the catalog's scroll bar, the Session
// menu's "Logout", the ports' arrows and the combo boxes: no call, no scroll, no step, no
// list opened, still signed in. The left button then does each.
TEST_F(HeldKeysAndButtonsEndToEnd, OtherButtonsActOnNothing) {
    ConsoleHome home;
    TestAgentProcess agent(domain_, longCatalogScript());
    ASSERT_TRUE(agent.ready());
    AgentLines calls(agent);
    ConsoleProcess console(home, server_.display(), domain_);
    const Window window = consoleSignedInByPointer(console);
    ASSERT_NE(window, 0u);
    const unsigned buttons[] = {2, 3, 8, 9};
    const std::size_t mark = calls.mark();
    const std::size_t screens = screen_.mark();

    // The catalog's scroll bar: its thumb dragged down, and its groove below the thumb.
    screen_.pointTo(window, kIdleX, kIdleY);
    const ConsoleScreenshot catalog = screen_.settledShot(window, kCatalogRows);
    for (const unsigned button : buttons) {
        screen_.pointTo(window, kCatalogBarX, kCatalogThumbY);
        XTestFakeButtonEvent(screen_.display(), button, True, CurrentTime);
        screen_.pointTo(window, kCatalogBarX, kCatalogThumbY + 200);
        XTestFakeButtonEvent(screen_.display(), button, False, CurrentTime);
        buttonAt(window, kCatalogBarX, kCatalogGrooveY, button);
    }
    screen_.pointTo(window, kIdleX, kIdleY);
    EXPECT_TRUE(sameRegion(screen_.settledShot(window, kCatalogRows), catalog, kCatalogRows)) << "the catalog scrolled";
    buttonAt(window, kCatalogBarX, kCatalogGrooveY, 1);
    screen_.pointTo(window, kIdleX, kIdleY);
    EXPECT_TRUE(waitChanged(window, catalog, kCatalogRows)) << "the left button did not page the catalog";

    // The Filtering page, filtering on (so that each change of the form is pushed): the
    // ports' arrows and both combo boxes.
    const ConsoleScreenshot vpnsPage = screen_.settledShot(window, kFilterForm);
    screen_.click(window, kFilteringTabX, kTabY);
    screen_.pointTo(window, kIdleX, kIdleY);
    ASSERT_TRUE(waitChanged(window, vpnsPage, kFilterForm)) << "the Filtering page did not open";
    const std::string set = "call setRemoteConfig";
    const std::string blocked = R"("vpn/blocked_ranges",)";
    const ConsoleScreenshot inactive = screen_.settledShot(window, kFilterForm);
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, set, {blocked}) == 1; })) << calls.text();
    screen_.pointTo(window, kIdleX, kIdleY);
    // The push may leave before the form is repainted as filtering on: on a loaded machine the
    // picture below was taken before the repaint, which the one after the other buttons then
    // showed as their change. So the form is pictured once it has changed.
    ASSERT_TRUE(waitChanged(window, inactive, kFilterForm)) << "the form did not show filtering on";
    const ConsoleScreenshot form = screen_.settledShot(window, kFilterForm);
    for (const unsigned button : buttons) {
        buttonAt(window, kPortMinUpX, kPortUpY, button);
        buttonAt(window, kPortMaxDownX, kPortDownY, button);
        buttonAt(window, kProtocolX, kProtocolY, button);
        buttonAt(window, kRangeModeX, kRangeModeY, button);
    }
    // A press of any button gives the focus, as a click does: the boxes' insides and
    // where their lists open are compared, not their edges. A console starved on a loaded
    // machine can hold still halfway through the presses, so a picture that merely stops
    // changing may show one box's focus from the middle of them; the middle button on
    // "Forward mode" comes last, and once its ring shows every press before it was handled.
    buttonAt(window, kForwardModeX, kForwardModeY, 2);
    screen_.pointTo(window, kIdleX, kIdleY);
    ASSERT_TRUE(waitChanged(window, form, kForwardModeEdge)) << "the last press gave no focus";
    const ConsoleScreenshot pressed = screen_.settledShot(window, kFilterForm);
    for (const KaRect& region : kFormValues)
        EXPECT_TRUE(sameRegion(pressed, form, region))
            << "changed at " << region.x << "," << region.y << ": a port stepped or a list opened";

    // One left click on the minimum port's up arrow: its push comes after anything the
    // other buttons sent. Every push before it holds the ports as they were.
    screen_.click(window, kPortMinUpX, kPortUpY);
    const std::string portMin = R"("filter/port_min",)";
    const std::string portMax = R"("filter/port_max",)";
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, set, {portMin + R"("1")"}) == 1; })) << calls.text();
    // A push sends its ten keys one call at a time, the ranges last: the counts below are
    // taken once every push begun has arrived whole.
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, set, {blocked}) == calls.count(mark, set, {portMin}); }))
        << calls.text();
    EXPECT_EQ(calls.count(mark, set, {portMin}), calls.count(mark, set, {portMin + R"("0")"}) + 1) << calls.text();
    EXPECT_EQ(calls.count(mark, set, {portMax}), calls.count(mark, set, {portMax + R"("65535")"})) << calls.text();
    for (const char* call :
         {"call logoutUser", "call setEndpointVpnState", "call setInspectedHotspot", "call clearLog"})
        EXPECT_EQ(calls.count(mark, call), 0) << call << "\n" << calls.text();
    EXPECT_EQ(screen_.mapsSince(screens, Kind::SignIn), 0) << "signed out";
    EXPECT_EQ(screen_.mapped(Kind::Console), window);

    // The Session menu's "Logout" under each button; Escape closes the menu again.
    const ConsoleScreenshot menuClosed = screen_.settledShot(window, kMenuRows);
    screen_.click(window, kSessionX, kSessionY);
    ASSERT_TRUE(waitChanged(window, menuClosed, kMenuRows)) << "the Session menu did not open";
    for (const unsigned button : buttons)
        buttonAt(window, kLogoutX, kLogoutY, button);
    screen_.key(XK_Escape);
    ASSERT_TRUE(screen_.waitFor([&] { return sameRegion(screen_.shot(window), menuClosed, kMenuRows); }))
        << "Escape left the Session menu open";

    // The left button opens the protocol list, and chooses "Logout": the only sign-out.
    screen_.pointTo(window, kIdleX, kIdleY);
    const ConsoleScreenshot stepped = screen_.settledShot(window, kFilterForm);
    screen_.click(window, kProtocolX, kProtocolY);
    screen_.pointTo(window, kIdleX, kIdleY);
    EXPECT_TRUE(waitChanged(window, stepped, kFilterForm)) << "the left button opened no list";
    screen_.key(XK_Escape);
    screen_.click(window, kSessionX, kSessionY);
    ASSERT_TRUE(waitChanged(window, menuClosed, kMenuRows)) << "the Session menu did not open";
    screen_.click(window, kLogoutX, kLogoutY);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call logoutUser") >= 1; })) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console.output();
    EXPECT_EQ(calls.count(mark, "call logoutUser"), 1) << calls.text();
    EXPECT_EQ(screen_.mapsSince(screens, Kind::SignIn), 1) << "signed out before the left button chose Logout";
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

} // namespace

} // namespace held_keys_and_buttons_end_to_end_test
