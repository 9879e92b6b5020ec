// Another account's processes cost a root agent's log a few lines, however many it starts.
// For 30 s the attacker (no privilege) starts 20 processes a second, each of which waits
// for answers in the domain (it maps the subscribers table), holds every one of its
// answer-queue names with a FIFO of its own and writes a row naming itself: the agent
// (root, the contract's mode, a name prefix of its own) makes each one's queue and removes
// the other FIFOs, as it must, and says the first of each kind of line, counting the rest.
// Its log grows by at most 200 lines meanwhile (one line for each process before: 600),
// it lives, and the count of what it held back is said by the time it ends. The figures are
// printed in a row at the end.
#include "AttackedMachine.h"
#include "AttackerProgram.h"
#include "ConsoleEndToEnd.h"
#include "support/KaChildProcess.h"
#include "support/KaTestAccount.h"
#include "support/neritvpn_test_agent_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace agent_log_under_attack_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using Clock = std::chrono::steady_clock;

constexpr int kSwarmSeconds = 30;
constexpr int kProcessesPerSecond = 20;
// Each lives long enough for a heartbeat of the agent to find its row.
constexpr int kLifetimeSeconds = 3;
constexpr std::size_t kMostLines = 200;

std::string readWhole(const std::string& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

std::size_t lineCount(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines;
}

std::size_t linesWith(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    std::size_t found = 0;
    for (std::string line; std::getline(lines, line);)
        found += line.find(part) != std::string::npos ? 1 : 0;
    return found;
}

// Whether the process runs (not ended, not a zombie).
bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// The attacker's program (answer_name_attacker.cpp) in its swarm mode as the attacker, with
// the machine's name prefix; what it prints goes into the file. Ends by itself; its pid.
pid_t startSwarm(AttackedMachine& machine, const std::string& output) {
    std::vector<std::string> words = {"swarm", std::string(machine.domain().c_str()), std::to_string(kSwarmSeconds),
                                      std::to_string(kProcessesPerSecond), std::to_string(kLifetimeSeconds)};
    for (const char* procedure : agentProcedures())
        words.emplace_back(procedure);
    return startAsAccount(AttackedMachine::kAttacker, NERITVPN_ANSWER_ATTACKER, words, output,
                          std::vector<std::string>{"KA_IPC_SHM_PREFIX=" + machine.prefix(), "PATH=/usr/bin:/bin"});
}

// Waits for the child to end by itself, up to the limit (then it is ended); its exit
// status, or -1.
int waitFor(pid_t pid, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

TEST(AgentLogUnderAttack, ASwarmOfProcessesWithHeldAnswerNamesCostsTheAgentsLogAFewLines) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: the agent runs as root and the attacker as another account";
    AttackedMachine machine(0);
    ASSERT_TRUE(machine.ready()) << "no X server";
    ASSERT_GT(machine.startAgent(), 0) << machine.logs();
    const pid_t agent = machine.agentPid();
    // What the agent said at its start is not the attack's.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t before = lineCount(machine.logs());

    const std::string output = ::testing::TempDir() + "agent-log-swarm-" + std::to_string(::getpid()) + ".txt";
    const pid_t swarm = startSwarm(machine, output);
    ASSERT_GT(swarm, 0);
    const auto started = Clock::now();
    const int status = waitFor(swarm, std::chrono::seconds(kSwarmSeconds + kLifetimeSeconds + 60));
    const double swarmSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(status, 0) << readWhole(output);
    // The last ones' rows meet a heartbeat or two of the agent.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string during = machine.logs();
    const std::size_t after = lineCount(during);
    const bool alive = runs(agent);
    EXPECT_TRUE(alive) << "the agent ended under the swarm\n" << during;
    EXPECT_LE(after - before, kMostLines) << during;
    // The agent did meet them: the first process's names were taken back and said so.
    const std::size_t made = linesWith(during, "taken back, made anew as the caller's own");
    EXPECT_GE(made, 1u) << during;

    // Ended as a service manager ends it: what it counted and did not say yet is said.
    ::kill(agent, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (runs(agent) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string whole = machine.logs();
    const std::size_t counts = linesWith(whole, " more like it in the last");
    EXPECT_GE(counts, 1u) << whole;

    const std::string said = readWhole(output);
    std::printf("%-10s %9s %10s %12s %12s %11s %6s\n", "act", "processes", "swarm s", "lines before", "lines after",
                "count lines", "alive");
    std::printf("%-10s %9s %10.1f %12zu %12zu %11zu %6s\n", "swarm",
                said.rfind("started ", 0) == 0 ? said.substr(8, said.find('\n') - 8).c_str() : "?", swarmSeconds,
                before, after, counts, alive ? "yes" : "NO");
    std::fflush(stdout);
    machine.stop();
}

} // namespace

} // namespace agent_log_under_attack_test
