// How the console sits on a desktop, end to end on the private Xvfb with the real program
// and the stand-in agent: every window it maps names the program (WM_CLASS) and its process
// (_NET_WM_PID, with the machine), the report box is wide enough for its log file's name,
// the About box presents the console before the framework, Tab into the e-mail field opens
// no list (typing or Down does), a refused password leaves the sign-in window up, and at the
// console's own minimum size every page shows each of its controls whole, scrolling down.
#include "console/NeritVpnConsoleDefaults.h"

#include "ConsoleEndToEnd.h"
#include "ConsoleTextBoxes.h"
#include "support/KaX11WindowProperties.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace desktop_conventions_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using kalyx::test::kaWindowProperty;

// The "?" menu's title in the bar, its "About..." row and where the menus open.
constexpr int kHelpMenuX = 1229, kMenuBarY = 14, kAboutRowX = 1200, kAboutRowY = 45;
const KaRect kMenuRows{900, 28, 360, 80};
// The sign-in window's line under the Sign In button, and the tone of an error.
const KaRect kSignInStatusLine{28, 470, 384, 40};
const KaColor kErrorTone{248, 214, 214};
// Where the e-mail field's suggestion list opens: over the "Password" caption below it.
const KaRect kBelowEmailField{30, 320, 380, 34};

std::string hostName() {
    char host[256] = {};
    return gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
}

// The window's WM_CLASS as "instance/class"; empty without one.
std::string windowClass(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0)
        return {};
    const std::string text =
        std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
    XFree(hint.res_name);
    XFree(hint.res_class);
    return text;
}

std::string clientMachine(Display* display, Window window) {
    XTextProperty property{};
    if (XGetWMClientMachine(display, window, &property) == 0 || property.value == nullptr)
        return {};
    const std::string text(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return text;
}

std::string titleOf(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

class DesktopConventions : public ConsoleOnScreen {
protected:
    // The probe with the window's texts and their places printed.
    std::unique_ptr<ConsoleProcess> startBoxesProbe(const ConsoleHome& home) {
        return std::make_unique<ConsoleProcess>(
            home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1", "--print-text-boxes", "1"});
    }
    // The window's text boxes as the probe prints them, once it has handled the input sent.
    std::vector<ConsoleTextBox> askBoxes(ConsoleProcess& console) {
        const int before = console.countOf("boxes| ");
        kill(console.pid(), SIGUSR1);
        EXPECT_TRUE(screen_.waitFor([&] { return console.countOf("boxes| ") > before; })) << "no text boxes printed";
        return lastTextBoxes(console.output(), "console");
    }
    // Every window named here carries the program's names and this console's pid.
    void expectNamesTheProgram(Window window, const std::string& what, pid_t pid) {
        Display* display = screen_.display();
        EXPECT_EQ(windowClass(display, window),
                  std::string(kNeritVpnConsoleInstanceName) + "/" + kNeritVpnConsoleClassName)
            << what;
        EXPECT_EQ(kaWindowProperty(display, window, "_NET_WM_PID", XA_CARDINAL), std::vector<long>{pid}) << what;
        EXPECT_EQ(clientMachine(display, window), hostName()) << what;
    }
    // Turns the wheel by notches over the point (buttons 4 up, 5 down, 6 and 7 sideways).
    void turn(Window window, int x, int y, unsigned button, int notches) {
        screen_.pointTo(window, x, y);
        for (int notch = 0; notch < notches; ++notch) {
            XTestFakeButtonEvent(screen_.display(), button, True, CurrentTime);
            XTestFakeButtonEvent(screen_.display(), button, False, CurrentTime);
        }
        XSync(screen_.display(), False);
    }
};

// Where two pictures first differ in the region, for a failure's message.
std::string firstDifference(const ConsoleScreenshot& a, const ConsoleScreenshot& b, const KaRect& rect) {
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            if (!(a.at(x, y) == b.at(x, y)))
                return " (first at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       kalyx::test::kaColorText(a.at(x, y)) + " against " + kalyx::test::kaColorText(b.at(x, y)) + ")";
    return "";
}

bool samePlaces(const std::vector<ConsoleTextBox>& a, const std::vector<ConsoleTextBox>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ConsoleTextBox& x, const ConsoleTextBox& y) {
        return x.text == y.text && x.room == y.room && x.whole == y.whole;
    });
}

// Each window the console maps, its start-up report box and its About box among them,
// names the program and its process; the report box is wide enough for the log file's
// name, and the About box presents the console and its version before the framework.
TEST_F(DesktopConventions, EveryWindowNamesTheProgramAndItsProcess) {
    ConsoleHome home;
    const std::string logName = "NeritVpnConsole_startup_20260101_000000.log";
    fs::create_directories(home.crashFolder());
    std::ofstream(home.startupMarker()) << "time=20260101_000000\nstage=opening\nmessage=Earlier failure\nlog="
                                        << (home.crashFolder() / logName).string() << "\n";
    auto agent = startAgent();
    auto console = startConsole(home);
    const pid_t pid = console->pid();
    ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
    expectNamesTheProgram(screen_.mapped(Kind::Loading), "the loading window", pid);
    ASSERT_TRUE(screen_.waitMapped(Kind::Report)) << console->output();
    const Window box = screen_.mapped(Kind::Report);
    expectNamesTheProgram(box, "the report box", pid);
    XWindowAttributes attributes{};
    XGetWindowAttributes(screen_.display(), box, &attributes);
    EXPECT_GT(attributes.width, 380) << "the box did not widen for the log file's name";
    screen_.save(box, "desktop-report-box-log-name-whole");
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    expectNamesTheProgram(screen_.mapped(Kind::SignIn), "the sign-in window", pid);
    // The box, modal, takes the keys: Return over it ends it.
    screen_.pointTo(box, 20, 20);
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitUnmapped(Kind::Report)) << "the report box stays";

    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u) << console->output();
    expectNamesTheProgram(window, "the console window", pid);
    const ConsoleScreenshot menuClosed = screen_.settledShot(window, kMenuRows);
    screen_.click(window, kHelpMenuX, kMenuBarY);
    ASSERT_TRUE(waitChanged(window, menuClosed, kMenuRows)) << "the \"?\" menu did not open";
    screen_.click(window, kAboutRowX, kAboutRowY);
    Window about = 0;
    ASSERT_TRUE(screen_.waitFor([&] {
        about = screen_.topmostOther();
        return about != 0 && titleOf(screen_.display(), about) == "About NERIT VPN Console";
    })) << screen_.describeStack();
    expectNamesTheProgram(about, "the About box", pid);
    screen_.save(about, "desktop-about-names-the-console");
    kalyx::test::sendCloseRequest(screen_.display(), about);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.topmostOther() == 0; })) << screen_.describeStack();
    closeConsole(*console, window);
}

// With an address remembered, the sign-in window opens with the password field focused.
// Shift+Tab into the e-mail field (which holds the address) opens no suggestion list over
// the caption below it; Down opens it there, Escape closes it.
TEST_F(DesktopConventions, TabIntoTheEmailFieldOpensNoListAndDownDoes) {
    ConsoleHome home;
    home.writeSettings(
        R"({"login": {"baseUrl": "https://workspace.nerit.example", )"
        R"("emailHistory": "demo@nerit.example\nops@nerit.example", "lastEmail": "demo@nerit.example"}})");
    auto agent = startAgent();
    auto console = startProbeConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    ASSERT_EQ(waitPrintedText(*console, "email| ", "demo@nerit.example"), "demo@nerit.example") << console->output();
    screen_.pointTo(signIn, 220, 40);
    // Once the window is drawn (a picture of one just mapped shows no text yet).
    screen_.save(signIn, "desktop-sign-in-before-tab");
    const ConsoleScreenshot before = screen_.settledShot(signIn, kBelowEmailField);
    screen_.key(XK_Tab, false, true);
    // Long enough for a list to open, had the focus opened it.
    screen_.waitFor([] { return false; }, 1s);
    const ConsoleScreenshot tabbed = screen_.settledShot(signIn, kBelowEmailField);
    EXPECT_TRUE(sameRegion(tabbed, before, kBelowEmailField))
        << "a list opened over the field's neighbour" << firstDifference(tabbed, before, kBelowEmailField);
    screen_.save(signIn, "desktop-sign-in-tabbed-into-email-no-list");
    screen_.key(XK_Down);
    EXPECT_TRUE(waitChanged(signIn, tabbed, kBelowEmailField)) << "Down opened no list";
    screen_.save(signIn, "desktop-sign-in-down-opens-the-list");
    screen_.key(XK_Escape);
    EXPECT_TRUE(screen_.waitFor([&] { return sameRegion(screen_.shot(signIn), tabbed, kBelowEmailField); }))
        << "Escape left the list open";
    kalyx::test::sendCloseRequest(screen_.display(), signIn);
    ASSERT_TRUE(waitExit(*console)) << console->output();
}

// A password the agent refuses: the sign-in window stays up the whole while (no loading
// window in between, no second map), says the sign-in goes on and then the refusal, in the
// error tone.
TEST_F(DesktopConventions, ARefusedPasswordKeepsTheSignInWindowUp) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startProbeConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    const std::size_t changes = screen_.mark();
    signInByPointer(signIn, "demo@nerit.example", "not the password");
    EXPECT_FALSE(waitPrintedText(*console, "signin| ", "Signing in...").empty()) << console->output();
    EXPECT_EQ(waitPrintedText(*console, "signin| ", "Invalid e-mail address or password."),
              "Invalid e-mail address or password.")
        << console->output();
    EXPECT_TRUE(screen_.waitFor([&] { return screen_.shot(signIn).contains(kSignInStatusLine, kErrorTone); }))
        << "no refusal in the error tone";
    EXPECT_EQ(screen_.unmapsSince(changes, Kind::SignIn), 0) << "the sign-in window left the screen";
    EXPECT_EQ(screen_.mapsSince(changes, Kind::SignIn), 0) << "the sign-in window was mapped again";
    EXPECT_EQ(screen_.mapsSince(changes, Kind::Loading), 0) << "the loading window came between";
    screen_.save(signIn, "desktop-refused-password-in-place");
    kalyx::test::sendCloseRequest(screen_.display(), signIn);
    ASSERT_TRUE(waitExit(*console)) << console->output();
}

// At the smallest size the console window tells the window manager, each page shows every
// one of its controls whole somewhere as it scrolls down, and nothing lies beyond its right
// edge: the wheel's tilt moves nothing.
TEST_F(DesktopConventions, AtItsMinimumSizeEveryPageShowsEachControlScrollingDown) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startBoxesProbe(home);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u) << console->output();
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(screen_.display(), window, &hints, &supplied), 0);
    ASSERT_NE(hints.flags & PMinSize, 0);
    std::printf("the console window's minimum size: %d x %d\n", hints.min_width, hints.min_height);
    std::fflush(stdout);
    EXPECT_LE(hints.min_width, 1024) << "wider than a small screen";
    XMoveResizeWindow(screen_.display(), window, 0, 0, static_cast<unsigned>(hints.min_width),
                      static_cast<unsigned>(hints.min_height));
    XSync(screen_.display(), False);
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot picture = screen_.shot(window);
        return picture.width() == hints.min_width && picture.height() == hints.min_height;
    }));

    // rowCutAtTheFoot: the page's list shows its next row cut at the list's foot, whose
    // badge's top the contrast scan would take for a line of text: saved without the scan.
    const struct {
        const char* tab;
        std::vector<std::string> controls;
        bool rowCutAtTheFoot;
    } pages[] = {
        {"VPNs", {"VPN CATALOG", "Visible VPNs", "VPN USERS", "Select a VPN to inspect its users"}, true},
        {"Filtering",
         {"Filtering active", "Protocol", "Forward mode", "Source IP", "Destination IP", "Port minimum", "Port maximum",
          "Route all traffic through TUN", "Range mode", "New Allow", "New Block", "Delete"},
         false},
        {"Monitor", {"Clear Log"}, false},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.tab);
        std::vector<ConsoleTextBox> boxes = askBoxes(*console);
        const auto tab =
            std::find_if(boxes.begin(), boxes.end(), [&](const ConsoleTextBox& box) { return box.text == page.tab; });
        ASSERT_NE(tab, boxes.end()) << "no " << page.tab << " tab";
        screen_.click(window, tab->room.x + tab->room.width / 2, tab->room.y + tab->room.height / 2);
        screen_.waitFor([] { return false; }, 300ms);
        boxes = askBoxes(*console);
        // Nothing beyond the right edge: a sideways turn moves nothing.
        turn(window, 12, 150, 7, 10);
        EXPECT_TRUE(samePlaces(askBoxes(*console), boxes)) << "the page scrolls sideways";
        const std::string picture = std::string("desktop-minimum-size-") + page.tab;
        if (page.rowCutAtTheFoot)
            screen_.settledShot(window, {0, 0, hints.min_width, hints.min_height}).save("e2e-" + picture);
        else
            screen_.save(window, picture);
        std::vector<std::string> seen;
        for (int step = 0; step < 12; ++step) {
            const ConsoleScreenshot picture = screen_.settledShot(window, {0, 0, hints.min_width, hints.min_height});
            std::vector<ConsoleTextBox> whole;
            for (const ConsoleTextBox& box : boxes)
                if (box.whole && textsNotWhole(picture, {box}).empty())
                    whole.push_back(box);
            for (const std::string& control : page.controls)
                if (spellsText(whole, control))
                    seen.push_back(control);
            // Down over a card's margin, where no control takes the wheel.
            turn(window, 12, 150, 5, 3);
            const std::vector<ConsoleTextBox> next = askBoxes(*console);
            if (samePlaces(next, boxes))
                break;
            boxes = next;
        }
        for (const std::string& control : page.controls)
            EXPECT_NE(std::find(seen.begin(), seen.end(), control), seen.end())
                << "\"" << control << "\" never shows whole";
        turn(window, 12, 150, 4, 40);
    }
    closeConsole(*console, window);
}

} // namespace

} // namespace desktop_conventions_end_to_end_test
