// The console says what did not happen: a rule list the agent could not be sent, a rule
// the editor will not add, and a settings file it could not read. The console program
// here is the probe (the real program, which also prints what the window says where
// pixels cannot tell it: the Monitor log, the status bar, the rules' help line and
// states), against the stand-in agent with its record of the calls it took.
#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaPoint.h"

#include "ConsoleManyRanges.h"
#include "ConsoleProbeOnScreen.h"

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace console_truth_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// Points of the 1260 x 820 console window: the Filtering and Monitor tabs, "New Allow".
constexpr int kTabY = 50, kFilteringTabX = 113, kMonitorTabX = 185;
constexpr int kNewAllowX = 955, kNewAllowY = 536;
// The rules table below its toolbar, and the help line under the table.
const KaRect kRulesTable{0, 560, 1260, 190};
const KaRect kRulesHint{0, 756, 1260, 24};
// The Monitor page's log.
const KaRect kMonitorLog{60, 130, 1180, 620};
// The state pills: "Active" green, "Not sent" red; the help line's refusal red.
const KaColor kActiveFill{40, 108, 86};
const KaColor kNotSentFill{123, 59, 59};
const KaColor kRefusalInk{228, 126, 126};

// Rows of the rectangle holding the red of an error word in the Monitor log.
int redRowsOf(const ConsoleScreenshot& shot, const KaRect& rect) {
    int rows = 0;
    bool previous = false;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        bool red = false;
        for (int x = rect.x; x < rect.x + rect.width && !red; ++x) {
            const KaColor colour = shot.at(x, y);
            red = colour.red >= 150 && colour.red - colour.green >= 70 && colour.red - colour.blue >= 70;
        }
        rows += red && !previous ? 1 : 0;
        previous = red;
    }
    return rows;
}

class ConsoleTruthEndToEnd : public ConsoleProbeOnScreen {
protected:
    // The demo agent, writing its record of calls into the home.
    std::unique_ptr<TestAgentProcess> startAgent(const ConsoleHome& home) {
        record_ = (home.path / "agent-record.jsonl").string();
        auto agent = std::make_unique<TestAgentProcess>(
            domain_, AgentArguments{{"--script", demoScript(), "--record", record_}});
        EXPECT_TRUE(agent->ready());
        return agent;
    }
    // The keys of the setRemoteConfig calls the agent took, in order.
    std::vector<std::string> recordedConfigKeys() const {
        std::vector<std::string> keys;
        std::ifstream file(record_);
        for (std::string line; std::getline(file, line);) {
            KaJsonDocument document;
            KaString error;
            document.loadFromJson(KaString(line), error);
            const KaJsonObject entry = document.root().toObject();
            const auto procedure = entry.find("procedure");
            const auto args = entry.find("args");
            if (procedure == entry.end() || procedure->second.toString() != "setRemoteConfig" || args == entry.end())
                continue;
            const KaJsonArray values = args->second.toArray();
            if (!values.empty())
                keys.push_back(values[0].toString());
        }
        return keys;
    }

    std::string record_;
};

// 320 ranges in the settings, "Allow Only listed": the agent never gets that list (about
// 4.6 KB, over what one request carries), and the window says so, in the Monitor log and
// the status bar, with no rule shown "Active". One more rule is refused by the editor.
TEST_F(ConsoleTruthEndToEnd, ARuleListTooLongToSendIsSaidAndNoRuleShowsActive) {
    ConsoleHome home;
    const std::string ranges = manyRanges(320);
    ASSERT_GT(ranges.size(), 4039u);
    home.writeSettings(R"({"filter": {"active": true, "rangeMode": 1, "allowedRanges": ")" + ranges + R"("}})");
    auto agent = startAgent(home);
    auto console = startConsole(home);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u) << console->output();

    const std::string failure = "ERROR: Filter settings not sent to the agent: vpn/allowed_ranges: its " +
                                std::to_string(ranges.size()) +
                                " bytes are more than the 4039 one request to the agent can carry";
    EXPECT_EQ(waitPrinted(*console, "log| ", failure), failure) << console->output();
    EXPECT_FALSE(
        waitPrinted(*console, "status| ", "Filter not applied, not sent to the VPN agent: Allow list  |  ").empty())
        << console->output();
    EXPECT_EQ(waitPrinted(*console, "rules| ", "Not sent=320"), "Not sent=320") << console->output();
    EXPECT_TRUE(screen_.waitFor([&] {
        const std::vector<std::string> summary = printed(*console, "summary| ");
        return !summary.empty() && summary.back().starts_with("Allow Only listed: ") &&
               summary.back().ends_with("  |  The allow list did not reach the agent");
    })) << console->output();
    for (const std::string& line : printed(*console, "log| "))
        EXPECT_EQ(line.find("Filter settings sent to the agent"), std::string::npos) << line;
    // The agent took the other nine keys, never the list.
    const std::vector<std::string> keys = recordedConfigKeys();
    EXPECT_GE(std::count(keys.begin(), keys.end(), "vpn/blocked_ranges"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "vpn/allowed_ranges"), 0);

    // The Filtering page: red "Not sent" pills, no green "Active" one.
    screen_.click(window, kFilteringTabX, kTabY);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).count(kRulesTable, kNotSentFill) > 100; }))
        << "no \"Not sent\" pill shows";
    const ConsoleScreenshot page = screen_.save(window, "truth-1-rules-not-sent");
    EXPECT_EQ(page.count(kRulesTable, kActiveFill), 0) << "a rule shows \"Active\"";

    // One more Allow rule would make the list longer still: refused, and said under the table.
    const std::size_t keysBefore = recordedConfigKeys().size();
    screen_.click(window, kNewAllowX, kNewAllowY);
    ASSERT_EQ(waitPrinted(*console, "rules| ", "Draft=1"), "Draft=1 Not sent=320") << console->output();
    screen_.type("10.200.0.1");
    screen_.key(XK_Return);
    const std::string refusal = waitPrinted(*console, "hint| ", "Refused: ");
    EXPECT_EQ(refusal, "Refused: the allow list would be " + std::to_string(ranges.size() + 15) +
                           " bytes, more than the 4039 that one request to the agent can carry.")
        << console->output();
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).count(kRulesHint, kRefusalInk) > 20; }))
        << "the refusal does not show under the table";
    const ConsoleScreenshot refused = screen_.save(window, "truth-2-rule-refused");
    EXPECT_EQ(refused.count(kRulesTable, kActiveFill), 0);
    EXPECT_TRUE(screen_.waitFor([&] { return printed(*console, "rules| ").back() == "Draft=1 Not sent=320"; }))
        << "the refused rule was kept: " << printed(*console, "rules| ").back();
    // Nothing of the refused rule reached the agent.
    const std::vector<std::string> after = recordedConfigKeys();
    EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(keysBefore), after.end(), "vpn/allowed_ranges"),
              0);

    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console->ended(); }));
    EXPECT_EQ(console->exitCode(), 0) << console->output();
}

// A settings file cut short: the console starts from defaults, keeps the file aside and
// says so once in the Monitor log and the status bar, naming the copy, before its first
// push; standard error has one warning about it.
TEST_F(ConsoleTruthEndToEnd, AnUnreadableSettingsFileIsSaidInTheWindowNamingItsCopy) {
    ConsoleHome home;
    const std::string truncated = R"({"login": {"baseUrl": "https://workspace.nerit.example", "lastEmail": "demo@ne)";
    home.writeSettings(truncated);
    auto agent = startAgent(home);
    auto console = startConsole(home);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u) << console->output();

    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(home.settingsFile().parent_path()))
        if (entry.path().filename().string().rfind("settings.json.unreadable-", 0) == 0)
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    std::stringstream kept;
    kept << std::ifstream(copies[0]).rdbuf();
    EXPECT_EQ(kept.str(), truncated);

    const std::string said = waitPrinted(*console, "log| ",
                                         "ERROR: The settings file could not be read; it is kept as " +
                                             copies[0].string() + " and the console started from defaults (");
    EXPECT_FALSE(said.empty()) << console->output();
    EXPECT_FALSE(
        waitPrinted(*console, "status| ",
                    "Settings unreadable: kept as " + copies[0].filename().string() + ", started from defaults  |  ")
            .empty())
        << console->output();
    // Said once, and before the agent was pushed anything.
    const std::vector<std::string> log = printed(*console, "log| ");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("settings file") != std::string::npos; }),
              1);
    const auto saidAt = std::find(log.begin(), log.end(), said);
    const auto connectedAt = std::find(log.begin(), log.end(), "Connected to the VPN agent");
    ASSERT_NE(connectedAt, log.end()) << console->output();
    EXPECT_LT(saidAt, connectedAt);
    EXPECT_EQ(console->countOf("KaSettings: " + home.settingsFile().string() + " could not be read ("), 1)
        << console->output();

    // The Monitor page shows the line with its red "ERROR", the only red there.
    screen_.click(window, kMonitorTabX, kTabY);
    screen_.pointTo(window, 700, 812);
    ASSERT_TRUE(screen_.waitFor([&] { return redRowsOf(screen_.shot(window), kMonitorLog) > 0; }))
        << "no error shows in the Monitor log";
    EXPECT_EQ(redRowsOf(screen_.save(window, "truth-3-settings-said"), kMonitorLog), 1);
    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console->ended(); }));
    EXPECT_EQ(console->exitCode(), 0) << console->output();
}

} // namespace

} // namespace console_truth_end_to_end_test
