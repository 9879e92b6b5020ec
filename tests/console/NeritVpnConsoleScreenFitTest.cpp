// The console on screens smaller than its window: each test runs a private Xvfb of the
// screen's size, the real program and the stand-in agent, and reaches every control a
// user needs there with the pointer.
#include "ConsoleEndToEnd.h"
#include "support/KaTextLineScan.h"

#include <algorithm>
#include <memory>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_console_screen_fit_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// A top-level window's rectangle in root coordinates.
KaRect rootRect(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// The track of a switched-on device's switch.
const KaColor kOnTrack{72, 148, 226};

bool insideScreen(const KaRect& window, int screenWidth, int screenHeight) {
    return window.x >= 0 && window.y >= 0 && window.x + window.width <= screenWidth &&
           window.y + window.height <= screenHeight;
}

std::string rectText(const KaRect& rect) {
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
           std::to_string(rect.y);
}

class ConsoleScreenFit : public ::testing::Test {
protected:
    void signInAsDemo(ScreenWatcher& screen, Window signIn) {
        screen.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
        screen.type("demo@nerit.example");
        screen.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
        screen.type("demo");
        screen.click(signIn, SignInPoints::kSignInX, SignInPoints::kSignInY);
    }
};

// The console window opens no larger than the screen and centred on it, the sign-in
// window too; there the menus of the bar open on the screen, a chosen VPN's device
// switches are in view and the status bar with its lamp is at the foot of the screen.
TEST_F(ConsoleScreenFit, EveryControlIsOnScreensSmallerThanTheWindow) {
    struct Screen {
        int width;
        int height;
        KaRect window; // where the console window opens
    };
    const Screen screens[] = {
        {1024, 600, {0, 0, 1024, 600}}, {800, 600, {0, 0, 800, 600}}, {1366, 768, {53, 0, 1260, 768}}};
    for (const Screen& size : screens) {
        SizedScreen at(size.width, size.height);
        const std::string name = at.name();
        ASSERT_TRUE(at.server.started()) << at.server.error();
        ASSERT_TRUE(at.screen.open());
        ScreenWatcher& screen = at.screen;
        ConsoleHome home;
        TestAgentProcess agent(at.domain, demoScript());
        ASSERT_TRUE(agent.ready());
        ConsoleProcess console(home, at.server.display(), at.domain);
        ASSERT_TRUE(screen.waitMapped(Kind::SignIn)) << name << console.output();
        const Window signIn = screen.mapped(Kind::SignIn);
        const KaRect signInRect = rootRect(screen.display(), signIn);
        EXPECT_TRUE(insideScreen(signInRect, size.width, size.height)) << name << ": " << rectText(signInRect);
        signInAsDemo(screen, signIn);
        ASSERT_TRUE(screen.waitMapped(Kind::Console)) << name << console.output();
        const Window window = screen.mapped(Kind::Console);
        EXPECT_EQ(rectText(rootRect(screen.display(), window)), rectText(size.window)) << name;
        const int w = size.window.width;
        const int h = size.window.height;
        ASSERT_TRUE(screen.waitCatalogShown(window)) << name;

        // The first VPN's devices: the switched-on one's track at the users card's right.
        screen.click(window, 100, 185);
        const KaRect switches{w - 110, 180, 100, 200};
        EXPECT_TRUE(screen.waitFor([&] { return screen.shot(window).contains(switches, kOnTrack); }))
            << name << ": no device switch in view";
        screen.pointTo(window, w / 2, h / 2);
        const ConsoleScreenshot picture = screen.save(window, "fit-" + name + "-devices");
        // The status bar's lamp, dark on the light bar, in the window's last rows.
        bool lamp = false;
        for (int y = h - 25; y < h; ++y)
            for (int x = w - 30; x < w; ++x)
                lamp = lamp || kalyx::test::kaRelativeLuminance(picture.at(x, y)) < 0.05;
        EXPECT_TRUE(lamp) << name << ": no status lamp at the foot of the window";

        // Each menu of the bar opens its rows under it, inside the window.
        for (const auto& [menu, x] : {std::pair{"Session", w - 93}, std::pair{"?", w - 31}}) {
            const KaRect rows{w - 200, 30, 200, 24};
            const ConsoleScreenshot closed = screen.shot(window);
            screen.click(window, x, 14);
            EXPECT_TRUE(screen.waitFor([&] { return !sameRegion(screen.shot(window), closed, rows); }))
                << name << ": the " << menu << " menu shows nothing";
            screen.save(window, "fit-" + name + "-menu-" + (menu[0] == '?' ? "help" : "session"));
            screen.key(XK_Escape);
            EXPECT_TRUE(screen.waitFor([&] { return sameRegion(screen.shot(window), closed, rows); }))
                << name << ": the " << menu << " menu stays";
        }
        kalyx::test::sendCloseRequest(screen.display(), window);
        ASSERT_TRUE(screen.waitFor([&] { return console.ended(); })) << name;
    }
}

// A VPN whose name (200 characters) and owner are far wider than the users card, on a
// 1,024 x 600 screen: the card's title and owner line end inside the card, the whole
// name is in the title's tool tip, and every device switch stays in view.
TEST_F(ConsoleScreenFit, ALongVpnNameKeepsTheDeviceSwitchesInView) {
    SizedScreen at(1024, 600);
    ASSERT_TRUE(at.server.started()) << at.server.error();
    ASSERT_TRUE(at.screen.open());
    ScreenWatcher& screen = at.screen;
    std::string script = demoScript();
    std::string longName;
    while (longName.size() < 200)
        longName += "Regional office north wing ";
    longName.resize(200);
    const std::string office = R"("name": "Office", "subnet": "10.8.0.0/24", "ownerLabel": "Demo User")";
    ASSERT_NE(script.find(office), std::string::npos);
    script.replace(script.find(office), office.size(),
                   R"("name": ")" + longName +
                       R"(", "subnet": "10.8.0.0/24", "ownerLabel": "Facilities and infrastructure team of the )"
                       R"(north wing, second floor, rooms 201 to 240")");
    ConsoleHome home;
    TestAgentProcess agent(at.domain, script);
    ASSERT_TRUE(agent.ready());
    ConsoleProcess console(home, at.server.display(), at.domain);
    ASSERT_TRUE(screen.waitMapped(Kind::SignIn)) << console.output();
    signInAsDemo(screen, screen.mapped(Kind::SignIn));
    ASSERT_TRUE(screen.waitMapped(Kind::Console)) << console.output();
    const Window window = screen.mapped(Kind::Console);
    ASSERT_TRUE(screen.waitCatalogShown(window));
    screen.click(window, 100, 185);
    const int w = 1024;
    // Each device row's switch: off, on, and off on a device that cannot be switched.
    struct Switch {
        int y;
        KaColor track;
    };
    const Switch switches[] = {{212, {70, 82, 90}}, {272, kOnTrack}, {332, {35, 45, 52}}};
    ASSERT_TRUE(screen.waitFor([&] {
        return screen.shot(window).contains({w - 110, 180, 100, 200}, kOnTrack);
    })) << "no device switch in view";
    screen.pointTo(window, 560, 450);
    const ConsoleScreenshot picture = screen.save(window, "fit-long-vpn-name");
    for (const Switch& entry : switches)
        EXPECT_TRUE(picture.contains({w - 90, entry.y - 4, 70, 8}, entry.track)) << "no switch at y " << entry.y;
    // The users card's right border stays where the window's width puts it.
    EXPECT_EQ(picture.at(w - 8, 500), (KaColor{47, 72, 82}));
    // The title's and owner line's ink ends short of that border.
    const auto lines =
        kalyx::test::kaFindTextLines([&](int x, int y) { return picture.at(x, y); }, picture.width(), picture.height());
    int titleLines = 0;
    for (const kalyx::test::KaTextLine& line : lines) {
        const bool inCard = line.rect.x > 336 && line.rect.y >= 95 && line.rect.y + line.rect.height <= 150;
        if (!inCard)
            continue;
        ++titleLines;
        EXPECT_LE(line.rect.x + line.rect.width, w - 16)
            << "a line at y " << line.rect.y << " runs to " << line.rect.x + line.rect.width;
    }
    EXPECT_GE(titleLines, 2) << "no title and owner line found";

    // Resting the pointer on the title shows the whole name in a tool tip below it.
    const ConsoleScreenshot bare = screen.shot(window);
    screen.pointTo(window, 600, 108);
    EXPECT_TRUE(screen.waitFor([&] {
        return !sameRegion(screen.shot(window), bare, {340, 125, w - 360, 60});
    })) << "no tool tip on the title";
    screen.save(window, "fit-long-vpn-name-tool-tip");
    kalyx::test::sendCloseRequest(screen.display(), window);
    ASSERT_TRUE(screen.waitFor([&] { return console.ended(); }));
}

// The crash report box of a console that crashed before, on an 800 x 600 screen: the
// box lies on the screen and is as high as its wrapped text, so the whole log path
// shows above its button.
TEST_F(ConsoleScreenFit, TheCrashBoxShowsItsWholeLogPath) {
    SizedScreen at(800, 600);
    ASSERT_TRUE(at.server.started()) << at.server.error();
    ASSERT_TRUE(at.screen.open());
    ScreenWatcher& screen = at.screen;
    ConsoleHome home;
    // The marker the crash handler leaves: its time, log and dump.
    fs::create_directories(home.crashFolder());
    fs::permissions(home.crashFolder(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string folder = home.crashFolder().string();
    std::ofstream(home.crashFolder() / "last_crash.txt")
        << "time=20260101_000000\nlog=" << folder << "/NeritVpnConsole_runtime.log\ndump=" << folder
        << "/crash_20260101_000000.txt\n";
    TestAgentProcess agent(at.domain, demoScript());
    ASSERT_TRUE(agent.ready());
    ConsoleProcess console(home, at.server.display(), at.domain);
    ASSERT_TRUE(screen.waitMapped(Kind::Report)) << console.output();
    const Window box = screen.mapped(Kind::Report);
    const KaRect boxRect = rootRect(screen.display(), box);
    EXPECT_TRUE(insideScreen(boxRect, 800, 600)) << rectText(boxRect);
    const ConsoleScreenshot picture = screen.save(box, "fit-crash-box");
    // The OK button's top, and the lines of text in the column right of the icon.
    const KaColor button{37, 99, 235};
    int buttonTop = picture.height();
    for (int y = 0; y < picture.height() && buttonTop == picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.at(x, y) == button) {
                buttonTop = y;
                break;
            }
    ASSERT_LT(buttonTop, picture.height()) << "no OK button";
    std::vector<KaRect> lines;
    for (const kalyx::test::KaTextLine& line : kalyx::test::kaFindTextLines(
             [&](int x, int y) { return picture.at(x, y); }, picture.width(), picture.height()))
        if (line.rect.x >= 60 && line.rect.y + line.rect.height <= buttonTop)
            lines.push_back(line.rect);
    std::sort(lines.begin(), lines.end(), [](const KaRect& a, const KaRect& b) { return a.y < b.y; });
    // The main text's two lines and at least one for each of time, folder, log and dump.
    ASSERT_GE(lines.size(), 6u);
    // The last line is drawn whole, as high as the first detail line ("Time: ..."), and
    // clear of the button, not cut at the foot of its room.
    const KaRect last = lines.back();
    EXPECT_GE(last.height, lines[2].height - 1) << "the last line is cut: " << rectText(last);
    EXPECT_GE(buttonTop - (last.y + last.height), 12) << "the text runs into the button row: " << rectText(last);
    kalyx::test::sendCloseRequest(screen.display(), box);
}

} // namespace

} // namespace nerit_vpn_console_screen_fit_test
