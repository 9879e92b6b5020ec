// The Filtering page says only what the agent holds, end to end on the real program (the
// probe, which also prints the count of rules in each state) against the stand-in agent,
// its printed calls and the pixels of the state pills: no rule is "Active" with filtering
// off, with an agent that answers each call after 5 s, or while it is being typed; a rule
// is "Active" once the agent took its list and the mode that uses it. And an address held
// down in Source IP goes to the agent once, after the user lets go and pauses.
#include "ConsoleKeyRepeat.h"
#include "ConsoleProbeOnScreen.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rule_states_and_typing_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// Points of the 1260 x 820 console window: the Filtering tab, "Filtering active", the
// Source IP field, "New Allow", and where the pointer rests out of the way.
constexpr int kTabY = 50, kFilteringTabX = 113;
constexpr int kFilteringActiveX = 1072, kFilteringActiveY = 104;
constexpr int kSourceIpX = 340, kSourceIpY = 258;
constexpr int kNewAllowX = 955, kNewAllowY = 536;
constexpr int kIdleX = 700, kIdleY = 812;
// The rules table below its toolbar, and the state pill of a row (38 px a row below the
// table's header).
const KaRect kRulesTable{0, 560, 1260, 190};
KaRect statePill(int row) {
    return {660, 596 + 38 * row, 100, 30};
}
// The pills' fills: "Active" green, "Sending" blue, "Stored" grey, "Draft" brown.
const KaColor kActiveFill{40, 108, 86};
const KaColor kSendingFill{58, 72, 128};
const KaColor kStoredFill{60, 75, 84};
const KaColor kDraftFill{101, 84, 47};

// Whether the state pill of the row is filled with the colour (its label and its rounded
// ends leave most of it so).
bool pillIs(const ConsoleScreenshot& shot, int row, const KaColor& fill) {
    return shot.count(statePill(row), fill) > 300;
}

// The value of a printed setRemoteConfig call of the key; false for any other line. Read
// by hand: the framework's JSON reader would take a text like "10." for a number.
bool configValue(const std::string& line, const std::string& key, std::string& value) {
    const std::string prefix = "call setRemoteConfig [\"" + key + "\",\"";
    if (line.rfind(prefix, 0) != 0)
        return false;
    value.clear();
    for (std::size_t at = prefix.size(); at < line.size() && line[at] != '"'; ++at)
        value += line[at] == '\\' && at + 1 < line.size() ? line[++at] : line[at];
    return true;
}

// The agent's script as the demo's, signed in from the start (a restored session).
std::string signedInScript(const std::string& extraKeys = "") {
    return demoScript(R"("signedIn": true)" + (extraKeys.empty() ? "" : ", " + extraKeys));
}

class RuleStatesAndTypingEndToEnd : public ConsoleProbeOnScreen {
protected:
    // The probe on a home whose settings hold the form; the console window on its
    // Filtering page once the session is restored, or 0.
    Window filteringPage(ConsoleProcess& console) {
        if (!screen_.waitMapped(Kind::Console)) {
            ADD_FAILURE() << "no console window\n" << console.output();
            return 0;
        }
        const Window window = screen_.mapped(Kind::Console);
        screen_.click(window, kFilteringTabX, kTabY);
        screen_.pointTo(window, kIdleX, kIdleY);
        return window;
    }
    // The last count of rules in each state the probe printed ("Active=2 Stored=1").
    std::string lastStates(ConsoleProcess& console) {
        const std::vector<std::string> states = printed(console, "rules| ");
        return states.empty() ? std::string() : states.back();
    }
    bool waitStates(ConsoleProcess& console, const std::string& states) {
        return screen_.waitFor([&] { return lastStates(console) == states; });
    }
};

// Filtering off: the agent holds range mode 0 and no list, and both Allow rules say
// "Stored" (grey), with "Allow Only listed" chosen. Checked, the rules go "Sending" and
// then "Active" (green) once the agent took the mode and the list. A rule being typed
// beside them reads "Draft" until Return sends it, then "Active" in its turn.
TEST_F(RuleStatesAndTypingEndToEnd, ARuleIsActiveOnlyOnceTheAgentTookItsListWithFilteringOn) {
    ConsoleHome home;
    home.writeSettings(R"({"filter": {"active": false, "rangeMode": 1, "allowedRanges": "10.1.0.0/16, 10.2.0.0/16"}})");
    auto agent = startAgent(signedInScript());
    AgentLines calls(*agent);
    auto console = startConsole(home);
    const Window window = filteringPage(*console);
    ASSERT_NE(window, 0u);

    // Off: the agent was told mode 0 and an empty list.
    const std::string set = "call setRemoteConfig";
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, set, {R"(["vpn/blocked_ranges",""])"}) >= 1; }))
        << calls.text();
    EXPECT_EQ(calls.count(0, set, {R"(["vpn/range_mode","0"])"}), calls.count(0, set, {"vpn/range_mode"}));
    EXPECT_EQ(calls.count(0, set, {R"(["vpn/allowed_ranges",""])"}), calls.count(0, set, {"vpn/allowed_ranges"}));
    ASSERT_TRUE(waitStates(*console, "Stored=2")) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        const ConsoleScreenshot shot = screen_.shot(window);
        return pillIs(shot, 0, kStoredFill) && pillIs(shot, 1, kStoredFill);
    })) << "no grey pills";
    const ConsoleScreenshot off = screen_.save(window, "rules-1-filtering-off");
    EXPECT_EQ(off.count(kRulesTable, kActiveFill), 0) << "a rule shows \"Active\" with filtering off";

    // On: "Active" only once the agent took mode 1 and the list.
    const std::size_t mark = calls.mark();
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    screen_.pointTo(window, kIdleX, kIdleY);
    ASSERT_TRUE(screen_.waitFor([&] { return pillIs(screen_.shot(window), 0, kActiveFill); }))
        << console->output() << calls.text();
    EXPECT_EQ(calls.count(mark, set, {R"(["vpn/range_mode","1"])"}), 1) << calls.text();
    EXPECT_EQ(calls.count(mark, set, {R"(["vpn/allowed_ranges","10.1.0.0/16, 10.2.0.0/16"])"}), 1) << calls.text();
    EXPECT_TRUE(waitStates(*console, "Active=2")) << console->output();
    screen_.save(window, "rules-2-active");

    // A rule typed beside them: "Draft" while its editor is open, whatever it holds.
    screen_.click(window, kNewAllowX, kNewAllowY);
    screen_.type("10.3.0.0/16");
    ASSERT_TRUE(waitStates(*console, "Active=2 Draft=1")) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] { return pillIs(screen_.shot(window), 2, kDraftFill); })) << "no Draft pill";
    const ConsoleScreenshot typed = screen_.save(window, "rules-3-typed");
    EXPECT_EQ(typed.count(statePill(2), kActiveFill), 0) << "the rule being typed shows \"Active\"";
    EXPECT_EQ(calls.count(mark, set, {"10.3.0.0/16"}), 0) << calls.text();

    // Return sends it; it is "Active" once the agent took the list that holds it.
    screen_.key(XK_Return);
    screen_.pointTo(window, kIdleX, kIdleY);
    ASSERT_TRUE(screen_.waitFor([&] { return pillIs(screen_.shot(window), 2, kActiveFill); }))
        << console->output() << calls.text();
    EXPECT_EQ(calls.count(mark, set, {R"(["vpn/allowed_ranges","10.1.0.0/16, 10.2.0.0/16, 10.3.0.0/16"])"}), 1)
        << calls.text();
    EXPECT_TRUE(waitStates(*console, "Active=3")) << console->output();
    closeConsole(*console, window);
}

// An agent that answers each call after 5 s, past the console's 2 s limit for a key: the
// rules of the stored form ("Allow Only listed", filtering on) go "Sending" and never
// "Active", however many of the ten values the agent has taken meanwhile.
TEST_F(RuleStatesAndTypingEndToEnd, AnAgentAnsweringAfterFiveSecondsNeverShowsARuleActive) {
    ConsoleHome home;
    home.writeSettings(R"({"filter": {"active": true, "rangeMode": 1, "allowedRanges": "10.1.0.0/16, 10.2.0.0/16"}})");
    auto agent = startAgent(signedInScript(R"("answerDelayMs": 5000)"));
    AgentLines calls(*agent);
    auto console = startConsole(home);
    const Window window = filteringPage(*console);
    ASSERT_NE(window, 0u);

    // Watched until the agent has taken three values, on the page while the window shows.
    bool sendingShown = false;
    bool saved = false;
    const bool took = screen_.waitFor(
        [&] {
            if (screen_.mapped(Kind::Console) == window) {
                const ConsoleScreenshot shot = screen_.shot(window);
                EXPECT_EQ(shot.count(kRulesTable, kActiveFill), 0) << "a rule shows \"Active\"";
                if (pillIs(shot, 0, kSendingFill) && !saved) {
                    screen_.save(window, "rules-4-slow-agent-sending");
                    saved = sendingShown = true;
                }
            }
            return calls.count(0, "call setRemoteConfig") >= 3 && sendingShown;
        },
        60s);
    EXPECT_TRUE(took) << "sending shown: " << sendingShown << "\n" << calls.text() << console->output();
    const std::vector<std::string> states = printed(*console, "rules| ");
    for (const std::string& counts : states)
        EXPECT_EQ(counts.find("Active"), std::string::npos) << counts;
    EXPECT_NE(std::find(states.begin(), states.end(), "Sending=2"), states.end()) << console->output();
    // The window may be the loading one by now: the console is ended as a service would end it.
    kill(console->pid(), SIGTERM);
    ASSERT_TRUE(waitExit(*console, 60s)) << console->output();
}

// Source IP, filtering on: an address typed and Space held for 1.5 s (the server repeats
// it about twenty times) reach the agent as one push of the ten values, after the key is
// let go and the pause is over, carrying the whole text; nothing goes while the key is down.
TEST_F(RuleStatesAndTypingEndToEnd, SpaceHeldInSourceIpSendsOnePushAfterThePause) {
    const UserKeyRepeat repeat(screen_.display());
    ConsoleHome home;
    home.writeSettings(R"({"filter": {"active": true}})");
    auto agent = startAgent(signedInScript());
    AgentLines calls(*agent);
    auto console = startConsole(home);
    const Window window = filteringPage(*console);
    ASSERT_NE(window, 0u);
    // The push of the agent's connection is over, and nothing else comes for a second.
    const std::string set = "call setRemoteConfig";
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(0, set, {"vpn/blocked_ranges"}) >= 1; })) << calls.text();
    std::size_t heard = calls.mark();
    auto quietFrom = std::chrono::steady_clock::now();
    screen_.waitFor([&] {
        if (calls.mark() != heard) {
            heard = calls.mark();
            quietFrom = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietFrom >= std::chrono::seconds(1);
    });

    screen_.click(window, kSourceIpX, kSourceIpY);
    const std::size_t mark = calls.mark();
    screen_.type("10.0.0.7");
    const KeyCode space = XKeysymToKeycode(screen_.display(), XK_space);
    XTestFakeKeyEvent(screen_.display(), space, True, CurrentTime);
    XSync(screen_.display(), False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    screen_.waitFor([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_EQ(calls.count(mark, set), 0) << "pushed while typing:\n" << calls.text();
    XTestFakeKeyEvent(screen_.display(), space, False, CurrentTime);
    XSync(screen_.display(), False);
    const auto releasedAt = std::chrono::steady_clock::now();

    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, set) >= 10; })) << calls.text();
    EXPECT_GE(std::chrono::steady_clock::now() - releasedAt, std::chrono::milliseconds(450));
    // Nothing more follows the one push.
    const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    screen_.waitFor([&] { return std::chrono::steady_clock::now() >= quietUntil; });
    EXPECT_EQ(calls.count(mark, set), 10) << calls.text();
    std::vector<std::string> sources;
    const std::vector<std::string>& lines = calls.lines();
    for (std::size_t index = mark; index < lines.size(); ++index)
        if (std::string value; configValue(lines[index], "filter/src_ip", value))
            sources.push_back(value);
    ASSERT_EQ(sources.size(), 1u) << calls.text();
    EXPECT_EQ(sources[0].rfind("10.0.0.7 ", 0), 0u) << "'" << sources[0] << "'";
    EXPECT_EQ(sources[0].find_first_not_of(' ', 8), std::string::npos) << "'" << sources[0] << "'";
    EXPECT_GE(sources[0].size(), 8u + 10u) << "the server did not repeat Space: '" << sources[0] << "'";
    // The pushed text is the field's: the same text is saved from it.
    ASSERT_TRUE(screen_.waitFor([&] { return home.settingsText().find("'" + sources[0] + "\"") != std::string::npos; }))
        << home.settingsText();
    screen_.save(window, "rules-5-source-ip-typed");
    closeConsole(*console, window);
}

} // namespace

} // namespace rule_states_and_typing_end_to_end_test
