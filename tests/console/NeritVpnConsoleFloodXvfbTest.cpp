// A flooding agent against the real console: the stand-in agent publishes its catalog
// 30,000 times as fast as it can (at most 150,000 publishes a second) and ends on a
// catalog of its own. The console has to show that last catalog, and nothing older after
// it, and its standard error and runtime log have to stay a few lines long, not a line
// per refused post. How soon the last value shows is a matter for the benchmarks.
#include "core/types/KaDebug.h"

#include "ConsoleEndToEnd.h"
#include "ConsoleRowTextEdge.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// One catalog row of the stand-in agent's kind.
std::string vpnRow(const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","subnet":"10.8.0.0/24","ownerLabel":"Demo User","members":1})";
}

// The payload of a ready catalog with those rows, as one JSON string value.
std::string catalogValue(const std::vector<std::string>& rows) {
    std::string hotspots;
    for (const std::string& row : rows)
        hotspots += (hotspots.empty() ? "" : ",") + row;
    std::string payload = R"({"status":"ready","error":"","activeHotspotId":"","hotspots":[)" + hotspots + "]}";
    std::string quoted = "\"";
    for (char c : payload)
        quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
}

int countIn(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class ConsoleFlood : public ConsoleOnScreen {
protected:
    int catalogRows(Window console) {
        const ConsoleScreenshot picture = screen_.shot(console);
        return rowTextEdgesOf([&](int x, int y) { return picture.at(x, y); }, picture.width(), picture.height())
            .catalogRows;
    }
};

TEST_F(ConsoleFlood, AFloodingAgentEndsWithItsLastCatalogOnScreenAndAFewLogLines) {
    ConsoleHome home;
    auto agent = std::make_unique<TestAgentProcess>(domain_, demoScript());
    ASSERT_TRUE(agent->ready());
    AgentLines calls(*agent);
    auto console = std::make_unique<ConsoleProcess>(home, server_.display(), domain_);
    const Window window = consoleSignedInByKeyboard(*console);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(screen_.waitFor([&] { return catalogRows(window) == 3; }));
    calls.mark();
    const std::string outputBefore = console->output();

    // Two and three rows in turn, a fixed number of times, then one row of its own: the same
    // flood on a fast or a slow machine. The agent's bound only guards against a hang.
    constexpr long long kPublishes = 30000;
    constexpr auto kFloodBound = 120s;
    const std::string twoRows = catalogValue({vpnRow("vpn-a", "Alpha"), vpnRow("vpn-b", "Beta")});
    const std::string threeRows =
        catalogValue({vpnRow("vpn-a", "Alpha"), vpnRow("vpn-b", "Beta"), vpnRow("vpn-c", "Gamma")});
    const std::string lastRow = catalogValue({vpnRow("vpn-z", "Zeta")});
    const auto floodStart = std::chrono::steady_clock::now();
    // Lines the agent printed before the answer (a call it served) are passed over.
    std::string answer = agent->command(R"(["flood","vpnCatalogState",)" + std::to_string(kPublishes) + ",150000,[" +
                                            twoRows + "],[" + threeRows + "],[" + lastRow + "]]",
                                        kFloodBound);
    for (int line = 0; line < 100 && !answer.empty() && answer.rfind("ok ", 0) != 0; ++line)
        answer = agent->nextLine(kFloodBound);
    ASSERT_EQ(answer, "ok " + std::to_string(kPublishes + 1));
    const auto floodMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - floodStart).count();
    RecordProperty("floodMs", std::to_string(floodMs));
    std::cout << "flood: " << kPublishes + 1 << " publishes in " << floodMs << " ms\n";

    // The last catalog comes to the screen.
    ASSERT_TRUE(screen_.waitFor([&] { return catalogRows(window) == 1; })) << "rows on screen: " << catalogRows(window);
    // And stays: nothing older comes after it.
    for (const auto until = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < until;) {
        screen_.pump(50ms);
        ASSERT_EQ(catalogRows(window), 1) << "an older catalog came after the last";
    }

    // A burst of refusals, if any, is a line or two; the runtime log stays under its limit.
    const std::string output = console->output().substr(outputBefore.size());
    EXPECT_LE(countIn(output, "KaFiberPool"), 2) << output.substr(0, 2000);
    EXPECT_LT(output.size(), 20000u);
    const auto runtimeLog = home.crashFolder() / "NeritVpnConsole_runtime.log";
    std::stringstream logged;
    logged << std::ifstream(runtimeLog).rdbuf();
    EXPECT_LE(countIn(logged.str(), "KaFiberPool"), 2);
    EXPECT_LE(logged.str().size(), KaDebug::kDefaultLogFileLimit);
}

} // namespace
