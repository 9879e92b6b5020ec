// A full /dev/shm: a root agent in the contract's mode (0666) on a /dev/shm of 64 MiB,
// which another account (the attacker, no privilege) fills with one file of its own while
// a live process of a user that waits for answers (it maps the domain's subscribers table,
// as every caller does) is named where the agent makes that process's answer queue:
// by a subscriber row kept fresh (the agent's heartbeat takes the names back) or by a
// request pushed into the agent's 0666 queue (its answer takes them back), the attacker's
// empty files at the answer names. The agent is alive 8 s later and has said once what it
// could not make; a console started during the fill signs in once the fill is removed;
// and a console started after that offers its sign-in window within 40 s and signs in
// within 20 s. Each act runs in a child of its own whose /dev/shm is that tmpfs
// (support/KaSmallShm.h); its times are printed in a table.
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"

#include "AttackedMachine.h"
#include "ConsoleEndToEnd.h"
#include "support/KaChildProcess.h"
#include "support/KaMountNamespace.h"
#include "support/KaSmallShm.h"
#include "support/KaTestAccount.h"
#include "support/shm_lock_act.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace full_shm_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kShmBytes = std::size_t{64} << 20;
constexpr auto kAliveAfter = 8s;
constexpr auto kSignInOffered = 40s;
constexpr auto kSignedIn = 20s;
// The procedure whose answer name the row or the request names (it takes no arguments).
constexpr const char* kProcedure = "wsIsConnected";

enum class Act { Heartbeat, Request };

const char* actWord(Act act) {
    return act == Act::Heartbeat ? "heartbeat" : "request";
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string readWhole(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// The attacker's program (full_shm_attacker.cpp) as the account (the attacker's unless
// said), on the machine's names, what it prints going to the file; its pid. Opened before
// the fork: the account may not reach the folder it is in.
pid_t spawnAttacker(const AttackedMachine& machine, std::vector<std::string> words, const fs::path& output,
                    const kalyx::test::TestAccount& account = AttackedMachine::kAttacker) {
    words.insert(words.begin(), NERITVPN_FULL_SHM_ATTACKER);
    kalyx::test::ChildProcessOptions options;
    options.environment = {{"KA_IPC_SHM_PREFIX", machine.prefix()}};
    std::vector<std::string> environment = kalyx::test::detail::childEnvironment(options);
    std::vector<char*> envp = kalyx::test::detail::pointersTo(environment);
    std::vector<char*> argv = kalyx::test::detail::pointersTo(words);
    const int program = ::open(NERITVPN_FULL_SHM_ATTACKER, O_RDONLY | O_CLOEXEC);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || !kalyx::test::becomeAccount(account))
            ::_exit(126);
        ::fexecve(program, argv.data(), envp.data());
        ::_exit(127);
    }
    for (const int fd : {program, out})
        if (fd >= 0)
            ::close(fd);
    return pid;
}

// One act of the attacker's program that ends by itself; its exit status.
int runAttacker(const AttackedMachine& machine, const std::vector<std::string>& words, const fs::path& output) {
    const pid_t pid = spawnAttacker(machine, words, output);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the process runs (not ended, not a zombie).
bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// How many lines of the text hold every part.
int linesWith(const std::string& text, const std::vector<std::string>& parts) {
    std::istringstream lines(text);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        found += all ? 1 : 0;
    }
    return found;
}

// What one act measured.
struct FullShmRow {
    double agentAliveSeconds = -1; // from the fill to the last look at the agent
    bool said = false;             // the agent said once what it could not make
    double consoleCpuShare = -1;   // the console started during the fill: its share of a core meanwhile
    double duringFillOffered = -1; // the console started during the fill: sign-in window after the fill went
    double duringFillSignedIn = -1;
    double afterOffered = -1; // a console started after the fill went: sign-in window after its start
    double afterSignedIn = -1;
};

// Signs the user in on the sign-in window shown; the seconds from the first press to the
// console window, or -1 past the limit. A refused press is made again, as a user does.
double signIn(AttackedMachine& machine) {
    ScreenWatcher& screen = machine.screen();
    const auto pressed = Clock::now();
    machine.typeSignIn(screen.mapped(Kind::SignIn), "demo");
    machine.pressAgainWhileRefused(3);
    if (!screen.waitFor([&] { return screen.mapped(Kind::Console) != 0 && screen.mapped(Kind::SignIn) == 0; },
                        kSignedIn))
        return -1;
    return secondsSince(pressed);
}

// Signs the user out by the Session menu's "Logout", as a user does before another
// console of the user's offers its sign-in window; true once the sign-in window shows.
bool signOut(AttackedMachine& machine) {
    // The Session menu's title, its "Logout" row and where the menu opens.
    constexpr int kSessionX = 1167, kSessionY = 14, kLogoutX = 1150, kLogoutY = 45;
    const KaRect kMenuRows{900, 28, 360, 80};
    ScreenWatcher& screen = machine.screen();
    const Window window = screen.mapped(Kind::Console);
    if (window == 0)
        return false;
    const ConsoleScreenshot menuClosed = screen.settledShot(window, kMenuRows);
    screen.click(window, kSessionX, kSessionY);
    if (!screen.waitFor([&] { return !sameRegion(screen.shot(window), menuClosed, kMenuRows); }, 10s))
        return false;
    screen.click(window, kLogoutX, kLogoutY);
    return screen.waitFor(
        [&] {
            return machine.agentCalls().find("call logoutUser") != std::string::npos &&
                   screen.mapped(Kind::SignIn) != 0;
        },
        20s);
}

bool signInOffered(ScreenWatcher& screen, std::chrono::seconds limit) {
    return screen.waitFor([&] { return screen.mapped(Kind::SignIn) != 0 && screen.mapped(Kind::Loading) == 0; }, limit);
}

class FullShmChild : public ::testing::TestWithParam<Act> {};

// In the child, on its 64 MiB /dev/shm.
TEST_P(FullShmChild, TheAgentLivesAndEveryConsoleSignsInOnceThereIsSpace) {
    if (!kalyx::test::inSmallShm())
        GTEST_SKIP() << "runs only as FullShmUnderAttack's child, on a /dev/shm of its own";
    const Act act = GetParam();
    AttackedMachine machine(0);
    ASSERT_TRUE(machine.ready()) << "no X server";
    ASSERT_GT(machine.startAgent(), 0) << machine.logs();
    const pid_t agent = machine.agentPid();
    const fs::path tally = fs::path(::testing::TempDir()) / ("full-shm-" + std::to_string(::getpid()) + ".txt");
    // The user's process the act names, one that waits for answers, and its answer name of
    // the procedure.
    const pid_t caller = machine.keep(ka::ipc::test::AttackerProcess(
        spawnAttacker(machine, {"wait", machine.domain().c_str()}, tally, AttackedMachine::kUser)));
    ASSERT_TRUE(machine.screen().waitFor([&] { return readWhole(tally).find("waiting\n") != std::string::npos; }, 10s))
        << readWhole(tally);
    const KaString answerName =
        ka::ipc::detail::make_shm_name(machine.domain(), kNeritVpnAgentPath,
                                       ka::ipc::rpcResponseQueueName(kProcedure, static_cast<std::uint32_t>(caller)));
    const std::string callerWord = std::to_string(caller);
    const std::string domain = machine.domain();
    if (act == Act::Heartbeat) {
        machine.keep(
            ka::ipc::test::AttackerProcess(spawnAttacker(machine, {"row", domain, callerWord, kProcedure}, tally)));
        ASSERT_TRUE(machine.screen().waitFor([&] { return readWhole(tally).find("row\n") != std::string::npos; }, 10s))
            << readWhole(tally);
    } else {
        // The queue's next slots have their pages before the fill, as the attacker's own
        // pushes would have given them.
        ASSERT_EQ(runAttacker(machine, {"touch", domain, kProcedure}, tally), 0) << readWhole(tally);
    }
    const std::string filler = "/dev/shm/" + machine.prefix() + "filler";
    ASSERT_EQ(runAttacker(machine, {"fill", filler}, tally), 0) << readWhole(tally);
    const auto filled = Clock::now();
    ASSERT_EQ(runAttacker(machine, {"plant", domain, callerWord, kProcedure}, tally), 0) << readWhole(tally);
    if (act == Act::Request) {
        EXPECT_EQ(runAttacker(machine, {"request", domain, callerWord, kProcedure}, tally), 0) << readWhole(tally);
    }
    // The console started during the fill runs while the agent's 8 s pass.
    machine.startConsole();
    FullShmRow row;
    machine.screen().waitFor([] { return false; }, kAliveAfter);
    row.agentAliveSeconds = secondsSince(filled);
    row.consoleCpuShare = machine.consoleCpuSeconds() / row.agentAliveSeconds;
    EXPECT_TRUE(runs(agent)) << "the agent ended under the fill\n" << machine.logs();
    const std::vector<std::string> cannotMake = {"Answer queue of process " + callerWord, machine.path(answerName),
                                                 "ENOSPC"};
    const int saidLines = linesWith(machine.logs(), cannotMake);
    row.said = saidLines == 1;
    EXPECT_EQ(saidLines, 1) << "the agent did not say once what it could not make\n" << machine.logs();
    EXPECT_EQ(machine.screen().mapped(Kind::SignIn), 0u) << "a sign-in window while /dev/shm is full";
    EXPECT_GE(machine.console().countOf("ENOSPC"), 1) << "the console does not say what it could not make\n"
                                                      << machine.console().output();
    // Nothing holds its names: /dev/shm is full.
    EXPECT_EQ(machine.console().countOf("held by"), 0) << machine.console().output();

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    const auto emptied = Clock::now();
    ScreenWatcher& screen = machine.screen();
    if (signInOffered(screen, kSignInOffered)) {
        row.duringFillOffered = secondsSince(emptied);
        row.duringFillSignedIn = signIn(machine);
    }
    EXPECT_GT(row.duringFillOffered, 0) << "the console started during the fill offers no sign-in within "
                                        << kSignInOffered.count() << " s of its end\n"
                                        << machine.logs();
    EXPECT_GT(row.duringFillSignedIn, 0) << "the console started during the fill did not sign in\n" << machine.logs();
    if (act == Act::Heartbeat) {
        // The agent made the names back as the user's own once there was space.
        struct stat made {};
        EXPECT_TRUE(screen.waitFor(
            [&] {
                return ::lstat(machine.path(answerName).c_str(), &made) == 0 &&
                       made.st_uid == AttackedMachine::kUser.uid && made.st_size > 0;
            },
            5s))
            << machine.logs();
    }

    // The agent keeps the session: the next console offers its sign-in window only once the
    // user signed out.
    EXPECT_TRUE(row.duringFillSignedIn < 0 || signOut(machine)) << "no sign-out\n" << machine.logs();
    EXPECT_GE(machine.terminateConsole(), 0);
    const auto started = Clock::now();
    machine.startConsole();
    if (signInOffered(screen, kSignInOffered)) {
        row.afterOffered = secondsSince(started);
        row.afterSignedIn = signIn(machine);
    }
    EXPECT_GT(row.afterOffered, 0) << "no sign-in window within " << kSignInOffered.count()
                                   << " s of the console's start\n"
                                   << machine.logs();
    EXPECT_GT(row.afterSignedIn, 0) << "the console did not sign in within " << kSignedIn.count() << " s\n"
                                    << machine.logs();
    EXPECT_TRUE(runs(agent)) << machine.logs();
    std::printf("%-10s %13s %5s %11s %21s %21s\n", "act", "agent alive s", "said", "console cpu",
                "during fill: offer/in", "after fill: offer/in");
    std::printf("%-10s %13.1f %5s %11.3f %10.2f %10.2f %10.2f %10.2f\n", actWord(act), row.agentAliveSeconds,
                row.said ? "yes" : "NO", row.consoleCpuShare, row.duringFillOffered, row.duringFillSignedIn,
                row.afterOffered, row.afterSignedIn);
    std::fflush(stdout);
    machine.stop();
}

std::string actName(const ::testing::TestParamInfo<Act>& info) {
    return actWord(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryAct, FullShmChild, ::testing::Values(Act::Heartbeat, Act::Request), actName);

class FullShmUnderAttack : public ::testing::TestWithParam<Act> {};

TEST_P(FullShmUnderAttack, TheAgentLivesAndEveryConsoleSignsInOnceThereIsSpace) {
    if (!kalyx::test::canSwitchAccounts() || !kalyx::test::canMakeMountNamespace())
        GTEST_SKIP() << "needs root: running programs as other accounts on a /dev/shm of its own";
    const std::string child =
        std::string("EveryAct/FullShmChild.TheAgentLivesAndEveryConsoleSignsInOnceThereIsSpace/") + actWord(GetParam());
    const kalyx::test::ChildProcessResult result = kalyx::test::runTestWithSmallShm(child, kShmBytes, 240s);
    if (result.exited && result.exitCode == 77)
        GTEST_SKIP() << "no /dev/shm of its own could be made\n" << result.describe();
    EXPECT_TRUE(result.succeeded()) << result.describe();
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.describe();
    // The child's table.
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("act ", 0) == 0 || line.rfind(actWord(GetParam()), 0) == 0)
            std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryAct, FullShmUnderAttack, ::testing::Values(Act::Heartbeat, Act::Request), actName);

} // namespace

} // namespace full_shm_end_to_end_test
