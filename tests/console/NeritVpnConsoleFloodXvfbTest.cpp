// A flooding agent against the real console: the stand-in agent publishes its catalog as
// fast as it can (aiming at 150,000 publishes a second) and ends on a catalog of its
// own. The console has to show that last catalog within a second, and its standard
// error and runtime log have to stay a few lines long, not a line per refused post.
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

    // Two and three rows in turn for three seconds, then one row of its own.
    const std::string twoRows = catalogValue({vpnRow("vpn-a", "Alpha"), vpnRow("vpn-b", "Beta")});
    const std::string threeRows =
        catalogValue({vpnRow("vpn-a", "Alpha"), vpnRow("vpn-b", "Beta"), vpnRow("vpn-c", "Gamma")});
    const std::string lastRow = catalogValue({vpnRow("vpn-z", "Zeta")});
    // Lines the agent printed before the answer (a call it served) are passed over.
    std::string answer = agent->command(R"(["flood","vpnCatalogState",3000,150000,[)" + twoRows + "],[" + threeRows +
                                        "],[" + lastRow + "]]");
    for (int line = 0; line < 100 && !answer.empty() && answer.rfind("ok ", 0) != 0; ++line)
        answer = agent->nextLine();
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    const auto published = std::stoll(answer.substr(3));
    RecordProperty("publishes", std::to_string(published));
    std::cout << "flood: " << published << " publishes in 3 s\n";
    EXPECT_GT(published, 10000);

    // The last catalog is on the screen within a second of its publish.
    EXPECT_TRUE(screen_.waitFor([&] { return catalogRows(window) == 1; }, 1s))
        << "rows on screen: " << catalogRows(window);
    // And stays: nothing older comes after it.
    screen_.pump(500ms);
    EXPECT_EQ(catalogRows(window), 1);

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
