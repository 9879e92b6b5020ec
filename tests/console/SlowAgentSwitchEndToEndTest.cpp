// A switch of this machine's VPN against an agent that answers each call only after 5 s,
// end to end on the private Xvfb with the real program (the probe, which also prints what
// the window says): the call's 2 s pass without an answer, and the console says the agent
// has not answered yet, never that the switch failed; the badge stays pending (its spinner's
// face) until the agent's state shows the switch made, then shows it made; a switch the
// agent refuses, late, is said refused. The status bar names the VPN as the lists do, by its
// name, and shows it whole on the screen.
#include "console/NeritVpnConsoleVpnSwitch.h"

#include "CatalogBadges.h"
#include "ConsoleEndToEnd.h"
#include "ConsoleTextBoxes.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace slow_agent_switch_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

class SlowAgentSwitch : public ConsoleOnScreen {
protected:
    // The probe with the window's texts and their places printed.
    std::unique_ptr<ConsoleProcess> startProbe(const ConsoleHome& home) {
        return std::make_unique<ConsoleProcess>(
            home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1", "--print-text-boxes", "1"});
    }
    static bool anyStartsWith(const std::vector<std::string>& lines, const std::string& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    }
    // The window's text boxes as the probe prints them now.
    std::vector<ConsoleTextBox> askBoxes(ConsoleProcess& console) {
        const int before = console.countOf("boxes| ");
        kill(console.pid(), SIGUSR1);
        EXPECT_TRUE(screen_.waitFor([&] { return console.countOf("boxes| ") > before; })) << "no text boxes printed";
        return lastTextBoxes(console.output(), "console");
    }
    KaColor face(Window window, const CatalogBadge& badge) { return screen_.shot(window).at(badge.faceX, badge.faceY); }
};

TEST_F(SlowAgentSwitch, ASwitchTheAgentAppliesLateIsNeverSaidFailedAndARefusalIsSaidRefused) {
    ConsoleHome home;
    // Lab is a VPN the agent refuses to switch.
    auto agent = startAgent(demoScript(R"("answerDelayMs": 5000, "vpns": ["vpn-office", "vpn-home"])"));
    AgentLines calls(*agent);
    auto console = startProbe(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn, 60s)) << console->output();
    waitAgentIdle(calls, 180s);
    screen_.signInByKeyboard(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
    ASSERT_TRUE(screen_.waitMapped(Kind::Console, 60s)) << console->output() << calls.text();
    const Window window = screen_.mapped(Kind::Console);
    screen_.pointTo(window, 700, 812);
    ASSERT_TRUE(screen_.waitCatalogShown(window)) << console->output();

    const struct {
        const CatalogBadge& badge;
        bool refused;
        KaColor shownAfter;
    } presses[] = {{kOfficeBadge, false, kBadgeOnFace}, {kLabBadge, true, kBadgeOffFace}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.badge.name);
        waitAgentIdle(calls, 180s);
        ASSERT_EQ(face(window, press.badge), kBadgeOffFace);
        const std::size_t printed = printedTexts(*console, "").size();
        const std::size_t callMark = calls.mark();
        const auto clicked = std::chrono::steady_clock::now();
        screen_.click(window, press.badge.clickX, press.badge.clickY);
        ASSERT_TRUE(screen_.waitFor([&] { return calls.count(callMark, "call setEndpointVpnState") == 1; }, 10s))
            << calls.text();
        // Past the call's 2 s: not answered yet, still pending, and said so.
        ASSERT_TRUE(screen_.waitFor(
            [&] { return anyStartsWith(printedSince(*console, printed, "catalog| "), kNeritVpnSwitchUnansweredLine); },
            10s))
            << console->output();
        const auto saidAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
        EXPECT_EQ(face(window, press.badge), kBadgePendingFace) << "the badge stopped waiting for the agent";
        // The card's line shows whole, read back from the screen.
        std::vector<ConsoleTextBox> line;
        for (const ConsoleTextBox& box : askBoxes(*console))
            if (box.whole && std::string(kNeritVpnSwitchUnansweredLine).find(box.text) != std::string::npos)
                line.push_back(box);
        EXPECT_TRUE(spellsText(line, kNeritVpnSwitchUnansweredLine)) << "the card's line is not shown whole";
        if (!line.empty()) {
            EXPECT_EQ(textsNotWhole(screen_.settledShot(window, line.front().room), line), std::vector<std::string>{});
        }
        EXPECT_TRUE(anyStartsWith(printedSince(*console, printed, "log| "),
                                  "The VPN agent has not answered switching " + std::string(press.badge.name) +
                                      " on within 2 s"))
            << console->output();
        screen_.save(window, std::string("slow-switch-") + press.badge.name + "-unanswered");
        // The agent's state or its late answer says what happened.
        ASSERT_TRUE(screen_.waitFor([&] { return face(window, press.badge) == press.shownAfter; }, 20s))
            << "the badge never showed the agent's state\n"
            << console->output();
        const auto shownAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
        std::printf("%s: click to \"not answered yet\" %lld ms, to the agent's state on the badge %lld ms\n",
                    press.badge.name, static_cast<long long>(saidAfter.count()),
                    static_cast<long long>(shownAfter.count()));
        std::fflush(stdout);
        if (press.refused) {
            EXPECT_EQ(waitPrintedText(*console, "catalog| ", kNeritVpnSwitchRefusedLine), kNeritVpnSwitchRefusedLine)
                << console->output();
            EXPECT_EQ(console->countOf("Switching Lab on was refused by the VPN agent."), 1) << console->output();
        } else {
            // Made: the line says the list again.
            EXPECT_TRUE(screen_.waitFor([&] {
                const std::vector<std::string> lines = printedSince(*console, printed, "catalog| ");
                return !lines.empty() && lines.back() == "VPN catalog ready";
            })) << console->output();
        }
        for (const char* prefix : {"catalog| ", "log| ", "status| "})
            for (const std::string& line : printedSince(*console, printed, prefix)) {
                EXPECT_EQ(line.find("failed"), std::string::npos) << prefix << line;
                EXPECT_EQ(line.find("did not answer"), std::string::npos) << prefix << line;
            }
        screen_.save(window, std::string("slow-switch-") + press.badge.name + "-settled");
    }

    // The status bar names the VPN switched on by its name, never its id.
    std::string line;
    ASSERT_TRUE(screen_.waitFor([&] {
        const std::vector<std::string> lines = printedTexts(*console, "status| ");
        line = lines.empty() ? std::string() : lines.back();
        return line.find("Local VPN Office") != std::string::npos;
    })) << console->output();
    EXPECT_EQ(line.find("vpn-office"), std::string::npos) << line;
    closeConsole(*console, window);
}

// Switched on (an agent that answers at once): the status bar names the local VPN as the
// lists do, by its name, and shows its line whole, read back from the screen.
TEST_F(SlowAgentSwitch, TheStatusBarNamesTheLocalVpnByItsName) {
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startProbe(home);
    const Window window = consoleSignedInByKeyboard(*console);
    ASSERT_NE(window, 0u) << console->output();
    screen_.click(window, kOfficeBadge.clickX, kOfficeBadge.clickY);
    ASSERT_TRUE(screen_.waitFor([&] { return face(window, kOfficeBadge) == kBadgeOnFace; })) << console->output();
    screen_.pointTo(window, 700, 812);
    std::string line;
    ASSERT_TRUE(screen_.waitFor([&] {
        const std::vector<std::string> lines = printedTexts(*console, "status| ");
        line = lines.empty() ? std::string() : lines.back();
        return line.find("Local VPN ") != std::string::npos;
    })) << console->output();
    EXPECT_NE(line.find("Local VPN Office"), std::string::npos) << line;
    EXPECT_EQ(line.find("vpn-office"), std::string::npos) << line;
    const std::vector<ConsoleTextBox> boxes = askBoxes(*console);
    const auto shown =
        std::find_if(boxes.begin(), boxes.end(), [&](const ConsoleTextBox& box) { return box.text == line; });
    ASSERT_NE(shown, boxes.end()) << "the status bar's line is not shown whole: " << line;
    std::vector<std::string> faults;
    EXPECT_TRUE(screen_.waitFor([&] {
        faults = textsNotWhole(screen_.settledShot(window, shown->room), {*shown});
        return faults.empty();
    })) << (faults.empty() ? "" : faults.front());
    screen_.save(window, "status-bar-names-the-vpn");
    closeConsole(*console, window);
}

} // namespace

} // namespace slow_agent_switch_end_to_end_test
