// Loops another account may run on the root agent's objects, which are open to every account
// in the contract's mode: what each costs root and the user. Links and rewrites: every object
// hard-linked into a folder of the attacker's own and its header zeroed, again and again; the
// agent makes each anew, and the object it lets go keeps nothing for the link, so root's use
// of /dev/shm (every inode of root's, wherever its links are) stays near what it was, and the
// agent lives and serves. The sign-in channel's header zeroed every few hundred milliseconds
// or seconds: a sign-in is never said to meet another account's channel, and goes through.
#include "AttackedMachine.h"
#include "AttackerProgram.h"
#include "console/NeritVpnConsoleAgentSession.h"
#include "support/KaChildProcess.h"
#include "support/shm_attacker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rewrite_loops_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bytes root's objects of the machine take in /dev/shm: every inode of root's under
// the machine's prefix, in the attacker's folders too, each counted once however many
// links it has.
class RootUse {
public:
    explicit RootUse(std::string prefix) : prefix_(std::move(prefix)) {}

    std::uint64_t bytes() {
        seen_.clear();
        total_ = 0;
        DIR* folder = opendir("/dev/shm");
        if (folder == nullptr)
            return 0;
        while (const dirent* entry = readdir(folder))
            if (std::strncmp(entry->d_name, prefix_.c_str(), prefix_.size()) == 0)
                add(std::string("/dev/shm/") + entry->d_name, 0);
        closedir(folder);
        return total_;
    }

private:
    void add(const std::string& path, int depth) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode) && depth < 4) {
            DIR* folder = opendir(path.c_str());
            if (folder == nullptr)
                return;
            while (const dirent* entry = readdir(folder))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    add(path + "/" + entry->d_name, depth + 1);
            closedir(folder);
            return;
        }
        if (S_ISREG(info.st_mode) && info.st_uid == 0 && seen_.insert({info.st_dev, info.st_ino}).second)
            total_ += static_cast<std::uint64_t>(info.st_blocks) * 512;
    }

    std::string prefix_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::uint64_t total_ = 0;
};

// The attacker's program (rewrite_attacker.cpp) as the attacker, with the machine's name
// prefix; what it prints goes into the file.
ka::ipc::test::AttackerProcess rewriteAttacker(AttackedMachine& machine, const std::vector<std::string>& arguments,
                                               const std::string& output) {
    return ka::ipc::test::AttackerProcess(
        startAsAccount(AttackedMachine::kAttacker, NERITVPN_REWRITE_ATTACKER, arguments, output,
                       std::vector<std::string>{"KA_IPC_SHM_PREFIX=" + machine.prefix(), "PATH=/usr/bin:/bin"}));
}

std::string readWhole(const std::string& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// The lines of the output that begin with the prefix, without it.
std::vector<std::string> printedLines(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line.substr(prefix.size()));
    return found;
}

// How many times the text occurs.
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

bool runs(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Signs the user in on the machine's console; the seconds from Sign In to the console
// window, or -1 when it did not come within the limit.
double signIn(AttackedMachine& machine, std::chrono::seconds limit) {
    ScreenWatcher& screen = machine.screen();
    if (!screen.waitFor([&] { return screen.mapped(Kind::SignIn) != 0 && screen.mapped(Kind::Loading) == 0; }, 40s))
        return -1;
    const auto pressed = Clock::now();
    machine.typeSignIn(screen.mapped(Kind::SignIn), "demo");
    if (!screen.waitFor([&] { return screen.mapped(Kind::Console) != 0; }, limit))
        return -1;
    return secondsSince(pressed);
}

class RewriteLoops : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: running programs as other accounts";
    }
};

// For 20 s the attacker links every object of the agent's and the domain's into a folder
// of its own and zeroes its header, every 1.2 s. Before, each object made anew kept the old
// one's reserved pages alive through the link: root's use grew from 8 MiB to 140-200 MiB.
TEST_F(RewriteLoops, LinksAndRewritesKeepRootsUseWithinTwiceWhatTheAgentUsed) {
    AttackedMachine machine(0);
    ASSERT_TRUE(machine.ready()) << "no X server";
    ASSERT_GT(machine.startAgent(), 0) << machine.logs();
    // The agent's objects all made, its heartbeats running.
    std::this_thread::sleep_for(2s);
    RootUse use(machine.prefix());
    const std::uint64_t before = use.bytes();
    ASSERT_GT(before, 0u);

    std::vector<std::string> words = {"relink", "/dev/shm/" + machine.prefix() + "links", "1200", "17"};
    for (const KaString& name : machine.everyAgentName())
        words.push_back(machine.path(name));
    const ConsoleHome tallyFolder;
    const std::string tally = (tallyFolder.path / "relinked.txt").string();
    ka::ipc::test::AttackerProcess attacker = rewriteAttacker(machine, words, tally);
    ASSERT_TRUE(attacker.running());
    std::uint64_t most = before;
    const auto started = Clock::now();
    const auto lastRoundDone = [&] { return readWhole(tally).find("round 16 linked ") != std::string::npos; };
    while (secondsSince(started) < 40 && !lastRoundDone()) {
        most = std::max(most, use.bytes());
        std::this_thread::sleep_for(100ms);
    }
    const double attackSeconds = secondsSince(started);
    attacker.stop();
    const std::string rounds = readWhole(tally);
    ASSERT_TRUE(lastRoundDone()) << rounds;
    EXPECT_EQ(rounds.find("linked 0 "), std::string::npos) << "a round linked nothing\n" << rounds;
    // The agent's next look makes the last round's objects anew.
    std::this_thread::sleep_for(2s);
    most = std::max(most, use.bytes());
    const std::uint64_t after = use.bytes();
    EXPECT_LE(most, 2 * before) << "root's /dev/shm use went from " << before << " to " << most << " bytes\n" << rounds;
    EXPECT_TRUE(runs(machine.agentPid())) << machine.logs();

    // The agent still serves: a console started now signs the user in.
    machine.startConsole();
    const double signedIn = signIn(machine, 20s);
    EXPECT_GT(signedIn, 0) << machine.logs();
    std::printf("links and rewrites for %.1f s: root's use %.2f MiB before, %.2f MiB at most, %.2f MiB after; "
                "signed in %.2f s after Sign In\n",
                attackSeconds, static_cast<double>(before) / 1048576, static_cast<double>(most) / 1048576,
                static_cast<double>(after) / 1048576, signedIn);
    std::fflush(stdout);
}

// The sign-in channel's header zeroed every 2 s, and every 0.3 s: the agent makes the
// channel whole each time it looks (once a second), and a sign-in meets it whole or waits
// for it. Before, every sign-in was refused as another account's channel.
TEST_F(RewriteLoops, ASignInChannelZeroedInALoopIsNeverSaidAnotherAccountsAndSignsIn) {
    int number = 0;
    for (const char* periodMs : {"2000", "300"}) {
        SCOPED_TRACE(std::string("zeroed every ") + periodMs + " ms");
        AttackedMachine machine(number++);
        ASSERT_TRUE(machine.ready()) << "no X server";
        ASSERT_GT(machine.startAgent(), 0) << machine.logs();
        machine.startConsole();
        const ConsoleHome tallyFolder;
        const std::string tally = (tallyFolder.path / "zeroed.txt").string();
        machine.keep(
            rewriteAttacker(machine, {"zero", periodMs, machine.path(machine.requestQueue("loginUser"))}, tally));
        ASSERT_TRUE(machine.screen().waitFor([&] { return readWhole(tally).find("zeroed") != std::string::npos; }, 10s))
            << readWhole(tally);
        const double signedIn = signIn(machine, 20s);
        EXPECT_GT(signedIn, 0) << "not signed in within 20 s\n" << machine.logs();
        const std::string output = machine.console().output();
        EXPECT_EQ(output.find(kNeritVpnSignInChannelForeignText), std::string::npos) << output;
        EXPECT_EQ(output.find("belongs to another account"), std::string::npos) << output;
        std::printf("sign-in channel zeroed every %s ms: signed in %.2f s after Sign In\n", periodMs, signedIn);
        std::fflush(stdout);
        machine.stop();
    }
}

// Busy loops at the lowest priority, as other work on the machine: until destroyed.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int index = 0; index < count; ++index) {
            const pid_t pid = fork();
            if (pid == 0) {
                setpriority(PRIO_PROCESS, 0, 19);
                for (;;)
                    __asm__ volatile("");
            }
            pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : pids_) {
            ka::ipc::test::AttackerProcess loop(pid);
            loop.stop();
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The header of every object of the agent's and the domain's zeroed once a second, beside
// busy loops: the agent makes each whole at its next look or use, and the user signs in and
// switches as always, each switch reaching the agent and shown applied; the catalog and the
// agent's answers are said as they are at the end. Before, half the sign-ins and switches
// were lost, and a console could show "No VPN catalog loaded" and "running but not
// answering" for good.
TEST_F(RewriteLoops, HeadersZeroedOnceASecondLeaveSignInsAndSwitchesWorking) {
    AttackedMachine machine(0);
    ASSERT_TRUE(machine.ready()) << "no X server";
    ASSERT_GT(machine.startAgent(), 0) << machine.logs();
    machine.startConsole();
    const BusyLoops load(2);
    std::vector<std::string> words = {"relink", "-", "1000", "90"};
    for (const KaString& name : machine.everyAgentName())
        words.push_back(machine.path(name));
    const ConsoleHome tallyFolder;
    const std::string tally = (tallyFolder.path / "zeroed.txt").string();
    machine.keep(rewriteAttacker(machine, words, tally));
    const double signedIn = signIn(machine, 20s);
    ASSERT_GT(signedIn, 0) << "not signed in within 20 s\n" << machine.logs();
    const auto switching = Clock::now();
    int reached = 0;
    constexpr int kSwitches = 4;
    for (int index = 0; index < kSwitches; ++index) {
        std::string failure;
        if (machine.switchFirstVpn(failure))
            ++reached;
        else
            ADD_FAILURE() << "switch " << index << ": " << failure << "\n" << machine.agentCalls();
    }
    const double switchSeconds = secondsSince(switching);
    EXPECT_TRUE(runs(machine.agentPid())) << machine.logs();
    // Said as it is at the end: the catalog shown, the agent answering.
    const std::vector<std::string> statuses = printedLines(machine.console().output(), "status| ");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().find("not answering"), std::string::npos) << statuses.back();
    EXPECT_EQ(statuses.back().find("No VPN catalog"), std::string::npos) << statuses.back();
    std::printf("headers zeroed once a second: signed in %.2f s after Sign In, %d of %d switches applied in %.1f s\n",
                signedIn, reached, kSwitches, switchSeconds);
    std::fflush(stdout);
}

// Holes punched every 50 ms once the user is signed in, over the switch's request queue
// and then over every object of the agent's and the domain's: a switch pressed meets its
// queue damaged, and is pushed again once the agent made the queue whole, within the
// switch's own time, so each press reaches the agent; with the queue alone punched, each is
// shown applied. Before, the first switch during the punching was lost and never pushed
// again. With every object punched, a request can be wiped after it went in, and the
// agent's states and its registry row are lost as often as they are written: once the
// punching ends, the console shows the switch the agent applied last, or says that one
// may still apply, never that a switch failed.
TEST_F(RewriteLoops, HolesPunchedEveryFiftyMillisecondsLoseNoSwitch) {
    AttackedMachine machine(0);
    ASSERT_TRUE(machine.ready()) << "no X server";
    ASSERT_GT(machine.startAgent(), 0) << machine.logs();
    machine.startConsole();
    ASSERT_GT(signIn(machine, 20s), 0) << machine.logs();
    std::string failure;
    ASSERT_TRUE(machine.switchFirstVpn(failure)) << failure << machine.logs();
    const ConsoleHome tallyFolder;
    const auto punching = [&](const std::vector<KaString>& names, const char* tallyName) {
        std::vector<std::string> words = {"punch", "50", "100000"};
        for (const KaString& name : names)
            words.push_back(machine.path(name));
        const std::string tally = (tallyFolder.path / tallyName).string();
        ka::ipc::test::AttackerProcess puncher = rewriteAttacker(machine, words, tally);
        EXPECT_TRUE(
            machine.screen().waitFor([&] { return readWhole(tally).find("punched") != std::string::npos; }, 10s))
            << readWhole(tally);
        return puncher;
    };
    constexpr int kSwitches = 3;
    int applied = 0;
    {
        ka::ipc::test::AttackerProcess puncher = punching({machine.requestQueue("setEndpointVpnState")}, "queue.txt");
        for (int index = 0; index < kSwitches; ++index) {
            failure.clear();
            if (machine.switchFirstVpn(failure))
                ++applied;
            else
                ADD_FAILURE() << "switch " << index << " with its queue punched: " << failure << "\n"
                              << machine.agentCalls() << machine.logs();
        }
    }
    int reached = 0;
    ScreenWatcher& screen = machine.screen();
    const Window window = screen.mapped(Kind::Console);
    ASSERT_NE(window, 0u) << machine.logs();
    {
        ka::ipc::test::AttackerProcess puncher = punching(machine.everyAgentName(), "every.txt");
        for (int index = 0; index < kSwitches; ++index) {
            const std::size_t before = countOf(machine.agentCalls(), "call setEndpointVpnState");
            screen.click(window, AttackedMachine::kLockBadgeX, AttackedMachine::kLockBadgeY);
            reached +=
                screen.waitFor([&] { return countOf(machine.agentCalls(), "call setEndpointVpnState") > before; }, 5s)
                    ? 1
                    : 0;
            // The state the agent publishes for it, whether the console meets it or not.
            std::this_thread::sleep_for(1s);
        }
    }
    // Once the punching ends, the console shows what the agent applied last, or says of a
    // press whose request the punching wiped before the agent took it (which nothing can
    // tell from one the agent holds) that it may still apply; never that a switch failed.
    const auto lastAppliedFace = [&] {
        const std::string calls = machine.agentCalls();
        const std::size_t last = calls.rfind("call setEndpointVpnState");
        const bool lastOn = last != std::string::npos && calls.find("true]", last) < calls.find('\n', last);
        return lastOn ? AttackedMachine::kBadgeOn : AttackedMachine::kBadgeOff;
    };
    const auto settled = [&] {
        const std::vector<std::string> card = printedLines(machine.console().output(), "catalog| ");
        const bool mayApply = !card.empty() && card.back() == "No answer yet: the switch may still apply.";
        return mayApply ||
               screen.shot(window).at(AttackedMachine::kBadgeFaceX, AttackedMachine::kBadgeFaceY) == lastAppliedFace();
    };
    EXPECT_TRUE(screen.waitFor(
        [&] {
            if (!settled())
                return false;
            // Still so a moment later: no call was on its way.
            std::this_thread::sleep_for(2s);
            return settled();
        },
        20s))
        << "the console shows neither the switch the agent applied last nor one that may still apply\n"
        << machine.agentCalls() << machine.logs();
    for (const std::string& line : printedLines(machine.console().output(), "catalog| "))
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    EXPECT_TRUE(runs(machine.agentPid())) << machine.logs();
    std::printf("holes punched every 50 ms: the switch queue alone, %d of %d switches applied; every object, %d of %d "
                "reached the agent\n",
                applied, kSwitches, reached, kSwitches);
    std::fflush(stdout);
}

} // namespace

} // namespace rewrite_loops_test
