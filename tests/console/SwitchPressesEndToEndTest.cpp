// Presses on the catalog's lock badges while a switch is pending, end to end on the private
// Xvfb with the real program (the probe, which prints what the window says) and the stand-in
// agent made slow once the console is set up: every call it takes waits 5 s, 2.1 s or 1.9 s
// before its answer, one after the other. Each press is the user's latest choice: a call is
// sent only once the one before it is answered (never so late that the agent drops it as a
// caller that stopped waiting), the agent's last switch is the user's last press, presses
// that cancel out send nothing more, the card never says "failed" of a switch the agent then
// applies, and the status bar stops saying the agent does not answer once it answers again.
#include "console/agent/NeritVpnConsoleSessionState.h"

#include "CatalogBadges.h"
#include "ConsoleEndToEnd.h"
#include "ConsoleTextBoxes.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace switch_presses_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// The agent's printed line for a switch of this machine's client.
std::string switchCall(const CatalogBadge& badge, bool on) {
    return std::string(R"(call setEndpointVpnState ["client-this-machine",")") + badge.vpn + "\"," +
           (on ? "true" : "false") + "]";
}

class SwitchPresses : public ConsoleOnScreen {
protected:
    void SetUp() override {
        ConsoleOnScreen::SetUp();
        AgentRunAs runAs;
        runAs.errorsFile = agentErrors().string();
        agent_ = std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}},
                                                    "NeritVpnAgent", runAs);
        ASSERT_TRUE(agent_->ready()) << agent_->startFailure();
        calls_ = std::make_unique<AgentLines>(*agent_);
        // The probe, printing also where its texts show (at SIGUSR1).
        console_ = std::make_unique<ConsoleProcess>(
            home_, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1", "--print-text-boxes", "1"});
        window_ = consoleSignedInByKeyboard(*console_);
        ASSERT_NE(window_, 0u) << console_->output();
        // The quick agent is through with what signing in sent it (the filter push's keys
        // among it) before it is made slow.
        std::size_t seen = calls_->mark();
        auto lastCall = std::chrono::steady_clock::now();
        ASSERT_TRUE(screen_.waitFor(
            [&] {
                if (const std::size_t now = calls_->mark(); now > seen) {
                    seen = now;
                    lastCall = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - lastCall >= 1500ms;
            },
            60s))
            << calls_->text();
    }

    fs::path agentErrors() const { return agentFolder_.path / "agent-errors.log"; }
    std::string agentErrorsText() const {
        std::stringstream text;
        text << std::ifstream(agentErrors()).rdbuf();
        return text.str();
    }
    KaColor face(const CatalogBadge& badge) { return screen_.shot(window_).at(badge.faceX, badge.faceY); }
    // Lets the screen and the agent's lines go on for that long.
    void pause(std::chrono::milliseconds span) {
        screen_.waitFor(
            [&] {
                calls_->drain();
                return false;
            },
            span);
    }
    // The last line the probe printed with the prefix, without it.
    std::string lastPrinted(const std::string& prefix) {
        const std::vector<std::string> lines = printedTexts(*console_, prefix);
        return lines.empty() ? std::string() : lines.back();
    }
    // Whether the window shows the text whole (a wrapped line's parts one after the other),
    // read back from the screen.
    bool shownWhole(const std::string& text) {
        const int before = console_->countOf("boxes| ");
        kill(console_->pid(), SIGUSR1);
        if (!screen_.waitFor([&] { return console_->countOf("boxes| ") > before; }))
            return false;
        std::vector<ConsoleTextBox> line;
        for (const ConsoleTextBox& box : lastTextBoxes(console_->output(), "console"))
            if (box.whole && text.find(box.text) != std::string::npos)
                line.push_back(box);
        return spellsText(line, text) && textsNotWhole(screen_.settledShot(window_, line.front().room), line).empty();
    }
    // The agent's switch calls after the mark, in order.
    std::vector<std::string> switchCallsSince(std::size_t mark) {
        std::vector<std::string> found;
        const std::vector<std::string>& lines = calls_->lines();
        for (std::size_t index = mark; index < lines.size(); ++index)
            if (lines[index].rfind("call setEndpointVpnState ", 0) == 0)
                found.push_back(lines[index]);
        return found;
    }
    // Has every answer of the agent wait that long from now on. The agent is idle by then:
    // a call it printed first would come back here instead of its "ok".
    void slowAgentTo(int delayMs) {
        calls_->drain();
        ASSERT_EQ(agent_->command("[\"answerDelay\"," + std::to_string(delayMs) + "]", 30s), "ok");
    }

    ConsoleHome home_;
    ConsoleHome agentFolder_;
    std::unique_ptr<TestAgentProcess> agent_;
    std::unique_ptr<AgentLines> calls_;
    std::unique_ptr<ConsoleProcess> console_;
    Window window_ = 0;
};

TEST_F(SwitchPresses, EachPressIsTheLatestChoiceAndTheAgentsLastSwitchIsTheLastPress) {
    const struct {
        const char* name;
        int delayMs;
        std::vector<const CatalogBadge*> presses;
        // What the card says at a fixed time after the first press.
        std::chrono::milliseconds readAt;
        const char* cardLine;
        // The switch calls the agent takes, in order, and the badges after them.
        std::vector<std::string> calls;
        const CatalogBadge* onAfter;
    } cases[] = {
        // The second press takes the first back: sent once the agent answers the first, which
        // it applies meanwhile; nothing is said failed.
        {"5 s a call: Office twice",
         5000,
         {&kOfficeBadge, &kOfficeBadge},
         2500ms,
         "Next: Office off, once the VPN agent answers.",
         {switchCall(kOfficeBadge, true), switchCall(kOfficeBadge, false)},
         nullptr},
        // Lab's press is cancelled by Office's after it: Office's call in flight already does
        // what the last press asks.
        {"2.1 s a call: Office, Lab, Office",
         2100,
         {&kOfficeBadge, &kLabBadge, &kOfficeBadge},
         1000ms,
         "VPN catalog ready",
         {switchCall(kOfficeBadge, true)},
         &kOfficeBadge},
        // Home waits for Lab's late answer, then goes.
        {"2.1 s a call: Lab, Home",
         2100,
         {&kLabBadge, &kHomeBadge},
         1000ms,
         "Next: Home on, once the VPN agent answers.",
         {switchCall(kLabBadge, true), switchCall(kHomeBadge, true)},
         &kHomeBadge},
        // Answered within the call's limit: the next goes at once.
        {"1.9 s a call: Home off, Office",
         1900,
         {&kHomeBadge, &kOfficeBadge},
         1000ms,
         "Next: Office on, once the VPN agent answers.",
         {switchCall(kHomeBadge, false), switchCall(kOfficeBadge, true)},
         &kOfficeBadge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(slowAgentTo(c.delayMs));
        const std::size_t printed = printedCount(*console_);
        const std::size_t callMark = calls_->mark();
        const auto first = std::chrono::steady_clock::now();
        for (std::size_t index = 0; index < c.presses.size(); ++index) {
            if (index > 0)
                pause(300ms);
            screen_.click(window_, c.presses[index]->clickX, c.presses[index]->clickY);
        }
        screen_.waitFor([&] { return std::chrono::steady_clock::now() - first >= c.readAt; }, 30s);
        EXPECT_EQ(lastPrinted("catalog| "), c.cardLine) << console_->output();
        EXPECT_TRUE(shownWhole(c.cardLine)) << "the card's line is not shown whole: " << c.cardLine;

        // Settled: the badges show the last press, the card the catalog, and the agent has
        // answered everything (late or not), which the status bar says.
        const auto settled = [&] {
            calls_->drain();
            for (const CatalogBadge* badge : {&kOfficeBadge, &kLabBadge, &kHomeBadge})
                if (face(*badge) != (badge == c.onAfter ? kBadgeOnFace : kBadgeOffFace))
                    return false;
            const std::string status = lastPrinted("status| ");
            return lastPrinted("catalog| ") == "VPN catalog ready" &&
                   status.rfind(kNeritVpnAgentNotAnsweringText, 0) == std::string::npos &&
                   switchCallsSince(callMark).size() >= c.calls.size();
        };
        ASSERT_TRUE(screen_.waitFor(settled, 60s)) << console_->output() << calls_->text();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
        std::printf("%s: settled %lld ms after the first press\n", c.name, static_cast<long long>(took.count()));
        std::fflush(stdout);
        // Nothing more comes: the agent's last switch is the one the last press asked for.
        pause(std::chrono::milliseconds(c.delayMs + 500));
        EXPECT_EQ(switchCallsSince(callMark), c.calls) << calls_->text();

        for (const char* prefix : {"catalog| ", "status| ", "log| "})
            for (const std::string& line : printedSince(*console_, printed, prefix)) {
                EXPECT_EQ(line.find("failed"), std::string::npos) << prefix << line;
                EXPECT_EQ(line.find("not sent"), std::string::npos) << prefix << line;
            }
        EXPECT_EQ(agentErrorsText().find("stopped waiting"), std::string::npos) << agentErrorsText();
    }
    // The late answers of the 5 s and 2.1 s calls said the agent answers again (the settled
    // status bars above showed it); the Monitor never names the agent's object.
    EXPECT_GE(console_->countOf("log| The VPN agent answers again"), 2) << console_->output();
    for (const std::string& line : printedTexts(*console_, "log| "))
        EXPECT_EQ(line.find("NeritVpnAgent"), std::string::npos) << line;
    closeConsole(*console_, window_);
}

} // namespace

} // namespace switch_presses_end_to_end_test
