// Only the agent is the agent, and no lock of the domain holds the window: the real
// console of a normal account, the stand-in agent run as root in the contract's mode (its
// objects open to every account), and an attacker, a third account with no privilege,
// that names processes of its choice as the agent's server in the domain's tables (every
// account may write them) or holds a table's lock with a live thread of its own.
#include "ipc/RegistryTable.h"

#include "ConsoleEndToEnd.h"
#include "support/neritvpn_forged_rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace agent_proof_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using kalyx::test::TestAccount;

const ConsoleAccount kUser{kalyx::test::kUserAccount, {}};
const TestAccount kAttacker = kalyx::test::kThirdAccount;
// The sign-in window's e-mail field.
const KaRect kEmailField{30, 279, 380, 34};

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class AgentProofEndToEnd : public ConsoleOnScreen {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: running programs as other accounts";
        ConsoleOnScreen::SetUp();
        agentFolder_.giveTo(TestAccount{0, 0});
        userHome_.giveTo(kalyx::test::kUserAccount);
    }

    // The agent as root with its objects open to every account.
    std::unique_ptr<TestAgentProcess> startRootAgent() {
        AgentRunAs root;
        root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
        root.workingFolder = agentFolder_.path.string();
        auto agent = std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}},
                                                        "NeritVpnAgent", root);
        EXPECT_TRUE(agent->ready());
        return agent;
    }

    // The number of requests ever pushed into each of the agent's request queues.
    std::map<std::string, std::uint64_t> requestsPushed() {
        std::map<std::string, std::uint64_t> pushed;
        for (const char* procedure : agentProcedures())
            pushed[procedure] = agentRequestsPushed(domain_.name(), procedure);
        return pushed;
    }

    // SIGTERM, and the milliseconds until the console has ended (its exit code 0).
    double sigtermToEnd(ConsoleProcess& console) {
        const Clock::time_point sent = Clock::now();
        ::kill(console.pid(), SIGTERM);
        while (!console.ended() && Clock::now() - sent < 30s)
            std::this_thread::sleep_for(1ms);
        const double ms = msBetween(sent, Clock::now());
        EXPECT_TRUE(console.ended()) << console.output();
        EXPECT_EQ(console.exitCode(), 0) << console.output();
        return ms;
    }

    // The milliseconds from each of a row of keys, typed into the region's field, to the
    // first picture that shows it; keys spaced so that the row spans some seconds.
    std::vector<double> keyToRepaint(Window window, const KaRect& region, int keys) {
        std::vector<double> latencies;
        for (int index = 0; index < keys; ++index) {
            const ConsoleScreenshot before = screen_.settledShot(window, region);
            screen_.key(static_cast<KeySym>('a' + index % 26));
            const Clock::time_point pressed = Clock::now();
            // Read back as fast as the server answers: no pause between pictures.
            while (sameRegion(screen_.shot(window), before, region) && Clock::now() - pressed < 20s) {
            }
            latencies.push_back(msBetween(pressed, Clock::now()));
            std::this_thread::sleep_for(400ms);
        }
        return latencies;
    }

    ConsoleHome agentFolder_;
    ConsoleHome userHome_;
};

} // namespace

// With the root agent stopped (its objects left), the attacker writes rows that name its
// own sleeping process and init (root's) as the server of every request queue of the
// agent, kept fresh. The user's console sends the harmless question through its
// own channel, gets no answer, says once whom the rows name and ignores them: no sign-in
// window, and no request but the question reaches the agent's queues. A root agent
// started then is proven, and the user signs in.
TEST_F(AgentProofEndToEnd, ForgedRowsOfAStoppedAgentOfferNoSignInAndARealAgentIsProvenLater) {
    {
        auto stopped = startRootAgent();
        ASSERT_TRUE(stopped->ready());
        stopped->kill(SIGKILL);
        stopped->wait();
    }
    SleepingProcess attacker(kAttacker);
    ASSERT_NE(attacker.pid(), 0u);
    const ForgedAgentServerRows attackerRows(domain_.name(), attacker.pid());
    const ForgedAgentServerRows initRows(domain_.name(), 1);
    const std::map<std::string, std::uint64_t> before = requestsPushed();
    const std::size_t shown = screen_.mark();

    auto console = startProbeConsole(userHome_, kUser);
    const std::string initLine = "WARNING: Ignored the rows that name process 1 of root (uid 0) as the VPN agent";
    EXPECT_FALSE(waitPrintedText(*console, "log| ", initLine).empty()) << console->output();
    EXPECT_FALSE(waitPrintedText(*console, "log| ", neritVpnConsoleForeignAgentLogLine(attacker.pid())).empty())
        << console->output();
    // The user types where a password would go: nothing takes it.
    if (const Window loading = screen_.mapped(Kind::Loading); loading != 0)
        screen_.click(loading, 170, 150);
    screen_.type("s3cret");
    // Past the question asked again (the pause between two is 10 s).
    EXPECT_TRUE(screen_.waitFor(
        [&] { return agentRequestsPushed(domain_.name(), "wsIsConnected") >= before.at("wsIsConnected") + 2; }, 30s));
    screen_.waitFor([] { return false; }, 1s);
    EXPECT_EQ(screen_.mapsSince(shown, Kind::SignIn), 0) << "a sign-in window was offered\n" << console->output();
    EXPECT_NE(screen_.mapped(Kind::Loading), 0u);
    EXPECT_EQ(console->countOf("log| " + initLine), 1) << console->output();
    EXPECT_EQ(console->countOf("Connected to the VPN agent"), 0) << console->output();
    const std::vector<std::string> loading = printedTexts(*console, "loading| ");
    ASSERT_FALSE(loading.empty());
    EXPECT_EQ(loading.back().rfind("Looking for the local VPN agent", 0), 0u) << loading.back();
    const std::map<std::string, std::uint64_t> after = requestsPushed();
    for (const auto& [procedure, pushed] : after)
        if (procedure != "wsIsConnected") {
            EXPECT_EQ(pushed, before.at(procedure)) << procedure << " got a request";
        }

    auto agent = startRootAgent();
    AgentLines calls(*agent);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u) << console->output();
    EXPECT_EQ(calls.count(0, "call loginUser", {"<password matches>"}), 1) << calls.text();
    EXPECT_EQ(console->countOf("log| " + initLine), 1) << console->output();
    closeConsole(*console, window);
}

// The attacker holds the domain's registry table's lock with a live thread of its own,
// taking it again whenever it is free. A console started meanwhile keeps drawing its
// loading window while it connects through the lock, and SIGTERM then ends it within 2 s.
// One that was connected before (beside rows that name init as the agent too, so that its
// every look at the rows meets the lock) answers each key in its sign-in window within
// 100 ms, and SIGTERM ends it within 2 s.
TEST_F(AgentProofEndToEnd, AHeldTableLockHoldsNeitherTheWindowNorItsEnd) {
    auto agent = startRootAgent();
    ASSERT_TRUE(agent->ready());
    const std::string registry =
        std::string(ka::ipc::test::shmPath(ka::ipc::detail::RegistryTable::tableName(domain_.name())));
    {
        TableLockHolder lock(kAttacker, registry);
        ASSERT_TRUE(lock.held());
        auto console = startProbeConsole(userHome_, kUser);
        ASSERT_TRUE(screen_.waitMapped(Kind::Loading)) << console->output();
        // Measured from the controller's start: the console builds its other windows on
        // the GUI thread after the loading window's first paint, which is start-up, not a
        // wait on the layer (seconds of it on a loaded machine).
        ASSERT_FALSE(waitPrintedText(*console, "log| ", "Searching for the VPN agent").empty()) << console->output();
        const Window loading = screen_.mapped(Kind::Loading);
        // The spinner turns every 18 ms while the loop runs: the gaps between repaints.
        std::vector<double> gaps;
        ConsoleScreenshot last = screen_.shot(loading);
        Clock::time_point changed = Clock::now();
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < 2s) {
            ConsoleScreenshot next = screen_.shot(loading);
            if (next.samePixels(last))
                continue;
            gaps.push_back(msBetween(changed, Clock::now()));
            changed = Clock::now();
            last = std::move(next);
        }
        gaps.push_back(msBetween(changed, Clock::now()));
        EXPECT_GE(gaps.size(), 10u);
        EXPECT_LE(median(gaps), 100.0);
        EXPECT_LT(*std::max_element(gaps.begin(), gaps.end()), 1000.0) << "the window stopped drawing";
        const double ended = sigtermToEnd(*console);
        EXPECT_LE(ended, 2000.0) << "SIGTERM under the held lock";
        std::printf("loading window under a held lock: median repaint gap %.1f ms, longest %.1f ms; ended %.0f ms "
                    "after SIGTERM\n",
                    median(gaps), *std::max_element(gaps.begin(), gaps.end()), ended);
    }

    const ForgedAgentServerRows initRows(domain_.name(), 1);
    auto console = startProbeConsole(userHome_, kUser);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    screen_.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
    screen_.key(XK_a, true);
    screen_.key(XK_BackSpace);
    TableLockHolder lock(kAttacker, registry);
    ASSERT_TRUE(lock.held());
    const std::vector<double> latencies = keyToRepaint(signIn, kEmailField, 12);
    EXPECT_LE(median(latencies), 100.0);
    EXPECT_LT(*std::max_element(latencies.begin(), latencies.end()), 1000.0) << "a key waited on the lock";
    const double ended = sigtermToEnd(*console);
    EXPECT_LE(ended, 2000.0);
    std::printf("sign-in window under a held lock: median key to repaint %.1f ms, longest %.1f ms; ended %.0f ms "
                "after SIGTERM\n",
                median(latencies), *std::max_element(latencies.begin(), latencies.end()), ended);
}

} // namespace agent_proof_end_to_end_test
