// The console under an account's larger fonts, as the real program (the probe) on a
// private Xvfb of its own: fonts 1.6 times the size the console asks for, by the
// account's font configuration (a fontconfig file whose rule makes every pixel size 1.6
// times larger) or by the display's Xft.dpi (153.6). Each window grows to what its texts
// need; on a screen too small for that its pages wrap their long lines and scroll; and
// every text of the sign-in window and of the Filtering page is read back whole from the
// pixels where the probe says it shows (ConsoleTextBoxes.h), once the screen shows what
// the probe says.
#include "ConsoleEndToEnd.h"
#include "ConsoleTextBoxes.h"

#include <X11/Xatom.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace larger_font_fit_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// The machine's own font configuration, and every pixel size 1.6 times larger: what an
// account that reads larger keeps in its FONTCONFIG_FILE.
std::string writeLargerFontConfig(const fs::path& folder) {
    FcChar8* own = FcConfigFilename(nullptr);
    const std::string system = own != nullptr ? reinterpret_cast<const char*>(own) : "/etc/fonts/fonts.conf";
    if (own != nullptr)
        FcStrFree(own);
    const fs::path file = folder / "fonts-1.6.conf";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                        << "  <include ignore_missing=\"yes\">" << system << "</include>\n"
                        << "  <match target=\"pattern\">\n    <edit name=\"pixelsize\" mode=\"assign\">"
                        << "<times><name>pixelsize</name><double>1.6</double></times></edit>\n  </match>\n"
                        << "</fontconfig>\n";
    return file.string();
}

// A top-level window's rectangle on the screen.
KaRect rootRect(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::string rectText(const KaRect& rect) {
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
           std::to_string(rect.y);
}

bool insideScreen(const KaRect& window, const SizedScreen& screen) {
    return window.x >= 0 && window.y >= 0 && window.x + window.width <= screen.width &&
           window.y + window.height <= screen.height;
}

const ConsoleTextBox* boxOf(const std::vector<ConsoleTextBox>& boxes, const std::string& text) {
    const auto found =
        std::find_if(boxes.begin(), boxes.end(), [&](const ConsoleTextBox& box) { return box.text == text; });
    return found == boxes.end() ? nullptr : &*found;
}

std::vector<ConsoleTextBox> wholeOnes(const std::vector<ConsoleTextBox>& boxes) {
    std::vector<ConsoleTextBox> whole;
    std::copy_if(boxes.begin(), boxes.end(), std::back_inserter(whole),
                 [](const ConsoleTextBox& box) { return box.whole; });
    return whole;
}

bool samePlaces(const std::vector<ConsoleTextBox>& a, const std::vector<ConsoleTextBox>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ConsoleTextBox& x, const ConsoleTextBox& y) {
        return x.text == y.text && x.room == y.room && x.whole == y.whole;
    });
}

// The texts the Filtering page shows, whatever the state of the session.
const char* const kFilteringTexts[] = {"Filtering",
                                       "LOCAL FILTERING",
                                       "Traffic policy",
                                       "These rules only affect the local VPN agent.",
                                       "Filtering active",
                                       "Forward mode",
                                       "Destination IP",
                                       "Port maximum",
                                       "Route all traffic through TUN",
                                       "DESTINATION RANGES",
                                       "Use explicit rows instead of comma-separated text to manage the stored "
                                       "network list.",
                                       "Range mode",
                                       "New Allow",
                                       "New Block",
                                       "Delete",
                                       "Double-click a cell to edit. A single IPv4 is normalized as /32."};

// A control as the probe says it shows (--print-text-boxes): its number in the window's
// order, the part of it that shows, whether that is all of it, and what it is.
struct ShownControl {
    int number = 0;
    KaRect part;
    bool whole = false;
    std::string what;
};

// The window's controls of the last complete set the probe printed.
std::vector<ShownControl> lastControls(const std::string& output, const std::string& window) {
    std::vector<ShownControl> set;
    std::vector<ShownControl> complete;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("boxes| ", 0) == 0) {
            complete = std::move(set);
            set.clear();
            continue;
        }
        if (line.rfind("control| ", 0) != 0)
            continue;
        std::istringstream words(line.substr(9));
        std::string name;
        ShownControl control;
        int whole = 0;
        words >> name >> control.number >> control.part.x >> control.part.y >> control.part.width >>
            control.part.height >> whole >> control.what;
        control.whole = whole == 1;
        if (words && name == window)
            set.push_back(control);
    }
    return complete;
}

bool samePlaces(const std::vector<ShownControl>& a, const std::vector<ShownControl>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ShownControl& x, const ShownControl& y) {
        return x.number == y.number && x.part == y.part;
    });
}

class LargerFontFit : public ::testing::Test {
protected:
    // The probe with its texts and text boxes printed, under the environment given.
    std::unique_ptr<ConsoleProcess> startProbe(SizedScreen& at, const ConsoleHome& home,
                                               const std::vector<std::pair<std::string, std::string>>& environment) {
        return std::make_unique<ConsoleProcess>(
            home, at.server.display(), at.domain, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", at.domain.name(), "--print-texts", "1", "--print-text-boxes", "1"},
            std::nullopt, std::function<void()>{}, environment);
    }
    // The window's text boxes as the probe prints them now: the page every input sent so far
    // left (the probe answers once its loop has handled that input).
    std::vector<ConsoleTextBox> askBoxes(ScreenWatcher& screen, ConsoleProcess& console, const std::string& window) {
        const int before = console.countOf("boxes| ");
        kill(console.pid(), SIGUSR1);
        EXPECT_TRUE(screen.waitFor([&] { return console.countOf("boxes| ") > before; })) << "no text boxes printed";
        return lastTextBoxes(console.output(), window);
    }
    // Sets the display's Xft.dpi as a desktop scaled for a user who reads larger does, in the
    // server's resources (the test's connection keeps the server from resetting them away).
    void setDisplayDpi(ScreenWatcher& screen, const std::string& dpi) {
        const std::string resources = "Xft.dpi:\t" + dpi + "\n";
        XChangeProperty(screen.display(), DefaultRootWindow(screen.display()), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                        static_cast<int>(resources.size()));
        XSync(screen.display(), False);
    }
    // Turns the wheel by notches of the button (4 up, 5 down, 6 left, 7 right) over a card's
    // margin, where no control takes the wheel.
    void turn(ScreenWatcher& screen, Window window, unsigned button, int notches) {
        screen.pointTo(window, 12, 300);
        for (int notch = 0; notch < notches; ++notch) {
            XTestFakeButtonEvent(screen.display(), button, True, CurrentTime);
            XTestFakeButtonEvent(screen.display(), button, False, CurrentTime);
        }
        XSync(screen.display(), False);
    }
    bool waitPrinted(ScreenWatcher& screen, ConsoleProcess& console, const std::string& line) {
        return screen.waitFor([&] { return console.output().find("\n" + line + "\n") != std::string::npos; });
    }
    // Waits until a settled picture of the window draws whole every text of the boxes that
    // shows whole: the console repaints what it moved within a while, even under the
    // sanitizers on two busy cores. A failure for each text still not drawn whole after
    // that.
    void expectDrawn(ScreenWatcher& screen, Window window, const std::vector<ConsoleTextBox>& boxes,
                     const std::string& where) {
        const std::vector<ConsoleTextBox> whole = wholeOnes(boxes);
        ConsoleScreenshot picture = screen.shot(window);
        std::vector<std::string> faults;
        screen.waitFor(
            [&] {
                picture = screen.settledShot(window, {0, 0, picture.width(), picture.height()});
                faults = textsNotWhole(picture, whole);
                return faults.empty();
            },
            20s);
        for (const std::string& fault : faults)
            ADD_FAILURE() << where << ": " << fault;
    }
    // The window's texts' boxes, a failure for each text that does not show whole, and the
    // picture of the window once it shows them saved under the name (and held to the
    // contrast minimum).
    std::vector<ConsoleTextBox> expectWhole(ScreenWatcher& screen, ConsoleProcess& console, Window window,
                                            const std::string& kind, const std::string& name) {
        std::vector<ConsoleTextBox> boxes = askBoxes(screen, console, kind);
        for (const ConsoleTextBox& box : boxes)
            EXPECT_TRUE(box.whole) << name << ": \"" << box.text << "\" shows " << box.room.width << " of its "
                                   << box.textWidth << " px";
        expectDrawn(screen, window, boxes, name);
        screen.save(window, name);
        return boxes;
    }
    // Clicks the middle of the tab's title.
    void chooseTab(ScreenWatcher& screen, ConsoleProcess& console, Window window, const std::string& title) {
        const std::vector<ConsoleTextBox> boxes = askBoxes(screen, console, "console");
        const ConsoleTextBox* tab = boxOf(boxes, title);
        ASSERT_NE(tab, nullptr) << "no " << title << " tab";
        const ConsoleScreenshot before = screen.shot(window);
        screen.click(window, tab->room.x + tab->room.width / 2, tab->room.y + tab->room.height / 2);
        ASSERT_TRUE(screen.waitFor([&] { return !screen.shot(window).samePixels(before); })) << title;
        screen.settledShot(window, {0, 0, before.width(), before.height()});
    }
    // Signs in with keys alone and gives the console window once its catalog is there.
    Window signIn(ScreenWatcher& screen, ConsoleProcess& console, Window signInWindow) {
        screen.signInByKeyboard(signInWindow, "demo@nerit.example", "demo");
        EXPECT_TRUE(screen.waitMapped(Kind::Console)) << console.output();
        EXPECT_TRUE(waitPrinted(screen, console, "catalog| VPN catalog ready")) << console.output();
        return screen.mapped(Kind::Console);
    }
};

// With the account's fontconfig making every font 1.6 times larger, on a screen with room:
// the sign-in window and the console window open larger than their own sizes (440 x 530,
// 1,260 x 820) and wholly on the screen, and every text of the sign-in form and of the
// Filtering page with its range rules ("New Allow", "New Block") shows whole.
TEST_F(LargerFontFit, TheWindowsGrowForTheAccountsLargerFonts) {
    SizedScreen at(1280, 1024);
    ASSERT_TRUE(at.server.started()) << at.server.error();
    ASSERT_TRUE(at.screen.open());
    ScreenWatcher& screen = at.screen;
    ConsoleHome home;
    TestAgentProcess agent(at.domain, demoScript());
    ASSERT_TRUE(agent.ready());
    auto console = startProbe(at, home, {{"FONTCONFIG_FILE", writeLargerFontConfig(home.path)}});

    ASSERT_TRUE(screen.waitMapped(Kind::SignIn)) << console->output();
    const Window signInWindow = screen.mapped(Kind::SignIn);
    const KaRect signInRect = rootRect(screen.display(), signInWindow);
    EXPECT_GT(signInRect.width, 440) << rectText(signInRect);
    EXPECT_GT(signInRect.height, 530) << rectText(signInRect);
    EXPECT_TRUE(insideScreen(signInRect, at)) << rectText(signInRect);
    const std::vector<ConsoleTextBox> form =
        expectWhole(screen, *console, signInWindow, "signin", "larger-font-sign-in");
    for (const char* text : {"Sign in", "Connect to your NERIT workspace to manage VPN networks.", "Base URL",
                             "Custom base URL", "Email", "Password", "Sign In"})
        EXPECT_NE(boxOf(form, text), nullptr) << "\"" << text << "\" is not shown";

    const Window window = signIn(screen, *console, signInWindow);
    ASSERT_NE(window, 0u);
    const KaRect consoleRect = rootRect(screen.display(), window);
    EXPECT_GT(consoleRect.height, 820) << rectText(consoleRect);
    EXPECT_TRUE(insideScreen(consoleRect, at)) << rectText(consoleRect);
    chooseTab(screen, *console, window, "Filtering");
    const std::vector<ConsoleTextBox> page = expectWhole(screen, *console, window, "console", "larger-font-filtering");
    for (const char* text : kFilteringTexts)
        EXPECT_TRUE(spellsText(page, text)) << "\"" << text << "\" is not shown";
    kalyx::test::sendCloseRequest(screen.display(), window);
    EXPECT_TRUE(screen.waitFor([&] { return console->ended(); }));
}

// With the display's Xft.dpi at 153.6 on a 1,024 x 600 screen: the sign-in window still
// fits and shows every text whole; the console window takes the screen, and its Filtering
// page fits the screen's width (its long lines wrap) and scrolls down. The page opens with
// its switch "Filtering active" and the captions of its first fields whole; every text of
// the page shows whole at some place of the scroll; and wherever the page is scrolled, what
// the probe says shows whole is drawn whole.
TEST_F(LargerFontFit, OnASmallScreenThePagesScrollToShowEveryTextWhole) {
    SizedScreen at(1024, 600);
    ASSERT_TRUE(at.server.started()) << at.server.error();
    ASSERT_TRUE(at.screen.open());
    ScreenWatcher& screen = at.screen;
    setDisplayDpi(screen, "153.6");
    ConsoleHome home;
    TestAgentProcess agent(at.domain, demoScript());
    ASSERT_TRUE(agent.ready());
    auto console = startProbe(at, home, {});

    ASSERT_TRUE(screen.waitMapped(Kind::SignIn)) << console->output();
    const Window signInWindow = screen.mapped(Kind::SignIn);
    const KaRect signInRect = rootRect(screen.display(), signInWindow);
    EXPECT_GT(signInRect.width, 440) << rectText(signInRect);
    EXPECT_TRUE(insideScreen(signInRect, at)) << rectText(signInRect);
    expectWhole(screen, *console, signInWindow, "signin", "larger-dpi-sign-in");

    const Window window = signIn(screen, *console, signInWindow);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(rectText(rootRect(screen.display(), window)), "1024x600+0+0");
    chooseTab(screen, *console, window, "Filtering");

    // Through the page with the wheel over a card's margin, where no control takes the
    // wheel: each place as the probe tells it once the console has taken the turn, and
    // read back from the screen once that shows it.
    std::vector<std::vector<ConsoleTextBox>> wholeAt;
    const auto look = [&] {
        const std::vector<ConsoleTextBox> boxes = askBoxes(screen, *console, "console");
        expectDrawn(screen, window, boxes, "scrolled to place " + std::to_string(wholeAt.size()));
        wholeAt.push_back(wholeOnes(boxes));
        return boxes;
    };
    const auto turn = [&](unsigned button, int notches) { this->turn(screen, window, button, notches); };
    std::vector<ConsoleTextBox> before = look();
    for (const char* text : {"Filtering active", "Protocol", "Forward mode"})
        EXPECT_TRUE(spellsText(wholeAt.front(), text)) << "the page opens with \"" << text << "\" not whole";
    // Nothing of the page lies beyond the screen's width: the wheel's tilt moves nothing.
    turn(7, 10);
    EXPECT_TRUE(samePlaces(askBoxes(screen, *console, "console"), before)) << "the page scrolls sideways";
    // Down a few notches at a time to the foot, where a turn moves nothing.
    for (int step = 0; step < 12; ++step) {
        turn(5, 3);
        if (samePlaces(askBoxes(screen, *console, "console"), before))
            break;
        before = look();
    }
    EXPECT_GE(wholeAt.size(), 3u) << "the page did not scroll";
    for (const char* text : kFilteringTexts) {
        const bool whole = std::any_of(wholeAt.begin(), wholeAt.end(),
                                       [&](const std::vector<ConsoleTextBox>& at) { return spellsText(at, text); });
        EXPECT_TRUE(whole) << "\"" << text << "\" never shows whole";
    }
    turn(4, 40);
    expectDrawn(screen, window, askBoxes(screen, *console, "console"), "back at the top");
    screen.save(window, "larger-dpi-filtering");
    kalyx::test::sendCloseRequest(screen.display(), window);
    EXPECT_TRUE(screen.waitFor([&] { return console->ended(); }));
}

// On an 800 x 600 screen at Xft.dpi 154: the console window is no wider than the screen;
// every control of every page (fields, choices, lists, buttons, check boxes) and every
// title of the menu bar shows whole, at once or at a place its page scrolls to (down, and
// sideways where the page is wider than the window), and what the probe says shows whole
// is drawn whole at the top of each page. The Filtering page opens with its top row whole:
// it wraps rather than scrolls sideways. The About box lies on the screen, not as high.
TEST_F(LargerFontFit, OnAnEightHundredBySixHundredScreenEveryControlIsWholeSomewhere) {
    SizedScreen at(800, 600);
    ASSERT_TRUE(at.server.started()) << at.server.error();
    ASSERT_TRUE(at.screen.open());
    ScreenWatcher& screen = at.screen;
    setDisplayDpi(screen, "154");
    ConsoleHome home;
    TestAgentProcess agent(at.domain, demoScript());
    ASSERT_TRUE(agent.ready());
    auto console = startProbe(at, home, {});
    ASSERT_TRUE(screen.waitMapped(Kind::SignIn)) << console->output();
    const Window window = signIn(screen, *console, screen.mapped(Kind::SignIn));
    ASSERT_NE(window, 0u);
    const KaRect rect = rootRect(screen.display(), window);
    EXPECT_LE(rect.width, at.width) << rectText(rect);
    EXPECT_TRUE(insideScreen(rect, at)) << rectText(rect);

    // Each page's controls by their numbers (the probe numbers those of the page shown).
    std::map<std::pair<std::string, int>, std::string> seen;
    std::set<std::pair<std::string, int>> wholeOnce;
    std::string page;
    const auto look = [&] {
        askBoxes(screen, *console, "console");
        std::vector<ShownControl> controls = lastControls(console->output(), "console");
        for (const ShownControl& control : controls) {
            seen.emplace(std::pair{page, control.number}, control.what);
            if (control.whole)
                wholeOnce.insert({page, control.number});
        }
        return controls;
    };
    // Turns until a turn moves nothing (at most so many times); true when one moved.
    const auto sweep = [&](unsigned button, int turns) {
        std::vector<ShownControl> before = look();
        for (int step = 0; step < turns; ++step) {
            turn(screen, window, button, 3);
            const std::vector<ShownControl> after = look();
            if (samePlaces(after, before))
                return step > 0;
            before = after;
        }
        return true;
    };
    for (const char* title : {"VPNs", "Filtering", "Monitor"}) {
        SCOPED_TRACE(title);
        page = title;
        if (page != "VPNs") // the page the window opens with
            chooseTab(screen, *console, window, page);
        if (page == "Filtering") {
            // The range rules' toolbar lies below what shows, yet wraps at once: the top of
            // the page is not left as wide as the toolbar's one row, cut at the right.
            const std::vector<ConsoleTextBox> top = wholeOnes(askBoxes(screen, *console, "console"));
            for (const char* text : {"Filtering active", "Forward mode"})
                EXPECT_TRUE(spellsText(top, text)) << "the page opens with \"" << text << "\" not whole";
        }
        expectDrawn(screen, window, askBoxes(screen, *console, "console"), page);
        screen.save(window, "fit-800-154-" + page);
        // Down the page; at each place across it, where it is wider than the window.
        for (int place = 0; place < 16; ++place) {
            if (sweep(7, 16))
                turn(screen, window, 6, 60);
            const std::vector<ShownControl> before = look();
            turn(screen, window, 5, 3);
            if (samePlaces(look(), before))
                break;
        }
        turn(screen, window, 4, 60);
    }
    ASSERT_FALSE(seen.empty()) << "the probe told no controls";
    for (const auto& [control, what] : seen)
        EXPECT_TRUE(wholeOnce.count(control) != 0)
            << control.first << ": control " << control.second << " (" << what << ") never shows whole";

    // The About box, from the menu bar's rightmost title ("?") and its first row.
    std::vector<KaRect> menus;
    for (const ShownControl& control : lastControls(console->output(), "console"))
        if (control.what == "menu")
            menus.push_back(control.part);
    ASSERT_EQ(menus.size(), 2u);
    const KaRect help =
        *std::max_element(menus.begin(), menus.end(), [](const KaRect& a, const KaRect& b) { return a.x < b.x; });
    screen.click(window, help.x + help.width / 2, help.y + help.height / 2);
    screen.waitFor([] { return false; }, 1s);
    screen.key(XK_Down);
    screen.key(XK_Return);
    Window about = 0;
    ASSERT_TRUE(screen.waitFor([&] {
        about = screen.topmostOther();
        return about != 0;
    })) << screen.describeStack()
        << console->output();
    const KaRect box = rootRect(screen.display(), about);
    EXPECT_TRUE(insideScreen(box, at)) << rectText(box);
    EXPECT_LT(box.height, at.height * 3 / 4) << rectText(box);
    screen.save(about, "fit-800-154-about");
    kalyx::test::sendCloseRequest(screen.display(), about);
    kalyx::test::sendCloseRequest(screen.display(), window);
    EXPECT_TRUE(screen.waitFor([&] { return console->ended(); }));
}

} // namespace

} // namespace larger_font_fit_end_to_end_test
