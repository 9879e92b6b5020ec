// The console's menu bar from the keyboard alone, as the README tells a user to work it:
// F10 opens the first menu on screen, "Session", with "Logout" ringed, not the "?" at the
// bar's right end; Escape closes it and leaves the window as it was; F10 and Return sign
// out, which the stand-in agent's record shows as one logoutUser call.
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"

#include "ConsoleEndToEnd.h"

#include <fstream>
#include <string>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace menu_bar_keys_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// In the 1260 x 820 console window: the menu bar, the rows a menu opens over, the titles
// "Session" and "?", and the Session menu's first row, "Logout", with the ring round it.
const KaRect kMenuBar{0, 0, 1260, 28};
const KaRect kMenuRows{900, 28, 360, 80};
const KaRect kSessionTitle{1139, 5, 55, 18};
const KaRect kHelpTitle{1210, 5, 40, 18};
const KaRect kLogoutRow{1030, 30, 230, 30};
// The ring round a row chosen by key.
const KaColor kKeyRowRing{0, 84, 166};

// How many calls of the procedure the agent's record holds.
int recordedCalls(const fs::path& record, const std::string& procedure) {
    int calls = 0;
    std::ifstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        KaJsonDocument entry;
        KaString error;
        if (entry.loadFromJson(KaString(line), error) && entry.root().isObject() &&
            jsonStringValue(entry.root().objectValue(), "procedure") == procedure)
            ++calls;
    }
    return calls;
}

class MenuBarKeysEndToEnd : public ConsoleOnScreen {
protected:
    // The demo agent, writing its record of calls into a folder of the test's.
    std::unique_ptr<TestAgentProcess> startRecordingAgent() {
        auto agent = std::make_unique<TestAgentProcess>(
            domain_, AgentArguments{{"--script", demoScript(), "--record", record().string()}});
        EXPECT_TRUE(agent->ready()) << agent->startFailure();
        return agent;
    }
    fs::path record() const { return agentFolder_.path / "calls.jsonl"; }

    ConsoleHome agentFolder_;
};

TEST_F(MenuBarKeysEndToEnd, F10OpensSessionAndReturnTakesLogout) {
    ConsoleHome home;
    auto agent = startRecordingAgent();
    ASSERT_TRUE(agent->ready());
    AgentLines calls(*agent); // drained as the screen is watched: the agent never waits on its output
    auto console = startConsole(home);
    // The pointer rests on the status bar, away from the menu bar: only keys act.
    const Window window = consoleSignedInByKeyboard(*console);
    ASSERT_NE(window, 0u) << console->output();
    const ConsoleScreenshot closed =
        screen_.settledShot(window, {0, 0, kMenuBar.width, kMenuRows.y + kMenuRows.height});
    const auto closedAgain = [&] {
        return screen_.waitFor(
            [&] {
                const ConsoleScreenshot now = screen_.shot(window);
                return sameRegion(now, closed, kMenuRows) && sameRegion(now, closed, kMenuBar);
            },
            10s);
    };

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("F10, round " + std::to_string(round));
        screen_.key(XK_F10);
        ASSERT_TRUE(waitChanged(window, closed, kMenuRows)) << "F10 opened no menu";
        // Session's title is marked open, the "?" beside it is not, and Logout is ringed.
        EXPECT_TRUE(screen_.waitFor([&] { return screen_.shot(window).count(kLogoutRow, kKeyRowRing) > 200; }))
            << "Logout is not the ringed row";
        const ConsoleScreenshot open = screen_.save(window, "menu-keys-f10-session-" + std::to_string(round));
        EXPECT_FALSE(sameRegion(open, closed, kSessionTitle)) << "Session is not marked open";
        EXPECT_TRUE(sameRegion(open, closed, kHelpTitle)) << "\"?\" is marked open";
        // Escape closes the menu F10 opened and asks nothing of the agent.
        screen_.key(XK_Escape);
        ASSERT_TRUE(closedAgain()) << "Escape left the menu open";
        calls.drain();
        EXPECT_EQ(recordedCalls(record(), "logoutUser"), 0);
    }

    const std::size_t screens = screen_.mark();
    screen_.key(XK_F10);
    ASSERT_TRUE(waitChanged(window, closed, kMenuRows)) << "F10 opened no menu";
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).count(kLogoutRow, kKeyRowRing) > 200; }));
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] {
        calls.drain();
        return recordedCalls(record(), "logoutUser") >= 1;
    })) << "the agent never took logoutUser\n"
        << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    EXPECT_TRUE(screen_.waitUnmapped(Kind::Console));
    calls.drain();
    EXPECT_EQ(recordedCalls(record(), "logoutUser"), 1) << calls.text();
    EXPECT_EQ(screen_.unmapsSince(screens, Kind::Console), 1);
    kalyx::test::sendCloseRequest(screen_.display(), screen_.mapped(Kind::SignIn));
    ASSERT_TRUE(waitExit(*console)) << console->output();
    EXPECT_EQ(console->exitCode(), 0) << console->output();
}

} // namespace

} // namespace menu_bar_keys_end_to_end_test
