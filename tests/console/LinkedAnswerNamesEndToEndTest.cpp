// Hard links at a console's answer names: any account may hard-link an object it can read
// and write (fs.protected_hardlinks=1 allows it), and a root agent's objects are open to
// every account. An attacker's loop that watches /proc links one of them (the domain's
// registry table, or one of the agent's request queues) at every answer-queue name of each
// new console of the user within a millisecond of its start. Then: the console offers its
// sign-in window and signs the user in and switches a VPN; once the agent's heartbeat has
// looked, every answer name holds the user's own queue and no link is left; and the linked
// object is the one it was, at its own name, with its size and header, written by nothing
// that took it for an answer queue.
#include "AttackedMachine.h"
#include "AttackerProgram.h"
#include "console/agent/NeritVpnConsoleAgentProof.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmQueueLayout.h"
#include "support/KaChildProcess.h"
#include "support/KaProcessStateText.h"
#include "support/shm_attacker.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace linked_answer_names_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using Clock = std::chrono::steady_clock;

// How soon the console started under the links offers its sign-in window, and how soon
// from the user's Sign In the catalog shows; how soon after that the agent's look has
// removed every link. The window comes about 5 s after the start on a quiet machine: the
// bounds say only that nothing keeps the console from the agent.
constexpr std::chrono::seconds kOfferedLimit{40};
constexpr std::chrono::seconds kSignedInLimit{20};
constexpr std::chrono::seconds kLinksGoneLimit{3};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the linked object is before the attack, and must still be after it: the object at
// its own name, its size, and the header bytes that say what it is (a queue's also its
// answer tag, which a console taking it for its own answer queue would write).
struct ObjectFacts {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    nlink_t links = 0;
    std::vector<unsigned char> header;

    bool operator==(const ObjectFacts& other) const {
        return device == other.device && inode == other.inode && size == other.size && header == other.header;
    }
};

// The header ranges kept: [offset, offset + length).
struct Range {
    std::size_t offset;
    std::size_t length;
};

ObjectFacts factsOf(const std::string& path, const std::vector<Range>& ranges) {
    ObjectFacts facts;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return facts;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        facts.device = info.st_dev;
        facts.inode = info.st_ino;
        facts.size = info.st_size;
        facts.links = info.st_nlink;
    }
    for (const Range& range : ranges) {
        std::vector<unsigned char> bytes(range.length);
        const ssize_t got = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(range.offset));
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        facts.header.insert(facts.header.end(), bytes.begin(), bytes.end());
    }
    close(fd);
    return facts;
}

// The attacker's program (answer_name_attacker.cpp) in its link mode as the attacker, with
// the machine's name prefix; what it prints goes into the file.
ka::ipc::test::AttackerProcess linkWatcher(AttackedMachine& machine, const std::string& target,
                                           const std::string& output) {
    std::vector<std::string> words = {"link", std::string(machine.domain().c_str()),
                                      std::to_string(AttackedMachine::kUser.uid), target};
    for (const char* procedure : agentProcedures())
        words.emplace_back(procedure);
    // Only this test's consoles: other tests on the machine run processes of the same account,
    // whose names the agent rightly leaves alone (they wait for no answer of its domain).
    return ka::ipc::test::AttackerProcess(
        startAsAccount(AttackedMachine::kAttacker, NERITVPN_ANSWER_ATTACKER, words, output,
                       std::vector<std::string>{"KA_IPC_SHM_PREFIX=" + machine.prefix(), "PATH=/usr/bin:/bin",
                                                "ATTACK_CHILDREN_OF=" + std::to_string(::getpid())}));
}

std::string readWhole(const std::string& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// How many of the console's answer names hold anything but the user's own queue (a regular
// file of the user's, owner-only, under that one name) or nothing (the names of procedures
// the console never calls).
int answerNamesNotOwn(AttackedMachine& machine, pid_t console) {
    int notOwn = 0;
    for (const char* procedure : agentProcedures()) {
        const KaString name = ka::ipc::detail::make_shm_name(
            machine.domain(), kNeritVpnAgentPath,
            ka::ipc::rpcResponseQueueName(procedure, static_cast<std::uint32_t>(console)));
        struct stat info {};
        if (lstat(machine.path(name).c_str(), &info) != 0)
            continue;
        const bool own = S_ISREG(info.st_mode) && info.st_uid == AttackedMachine::kUser.uid && info.st_nlink == 1 &&
                         (info.st_mode & 0777) == 0600;
        notOwn += own ? 0 : 1;
    }
    return notOwn;
}

// The object linked at the names, and the header ranges that say what it is.
struct LinkCase {
    const char* word;
    KaString object;
    std::vector<Range> header;
};

void linkedAtEveryAnswerName(AttackedMachine& machine, const LinkCase& act);

// The domain's registry table, which every account of the domain may read and write.
TEST(LinkedAnswerNames, TheRegistryTableLinkedAtEveryNameStopsNoConsoleAndIsUntouched) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: running programs as other accounts";
    AttackedMachine machine(0);
    linkedAtEveryAnswerName(machine, {"registry-table", machine.registryTable(), {{0, 8}}});
}

// A request queue of the root agent's, open to every account in the contract's mode: of the
// answer queues' layout and size, of another type.
TEST(LinkedAnswerNames, ARequestQueueLinkedAtEveryNameStopsNoConsoleAndIsUntouched) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: running programs as other accounts";
    AttackedMachine machine(0);
    linkedAtEveryAnswerName(machine,
                            {"request-queue",
                             machine.requestQueue(kNeritVpnAgentProofProcedure),
                             {{0, offsetof(ka::ipc::ShmObjectHeader, mutex)},
                              {offsetof(ka::ipc::detail::ShmQueueLayoutOfTen, reserved), sizeof(std::uint64_t)}}});
}

void linkedAtEveryAnswerName(AttackedMachine& machine, const LinkCase& act) {
    ASSERT_TRUE(machine.ready()) << "no X server";
    ASSERT_GT(machine.startAgent(), 0) << machine.logs();
    const std::string target = machine.path(act.object);
    const ObjectFacts before = factsOf(target, act.header);
    ASSERT_NE(before.inode, 0u) << target;
    ASSERT_EQ(before.links, 1u) << target;

    const ConsoleHome tallyFolder;
    const std::string tally = (tallyFolder.path / "linked.txt").string();
    machine.keep(linkWatcher(machine, target, tally));
    // Its first pass goes over the processes already there.
    machine.screen().waitFor([] { return false; }, std::chrono::milliseconds(300));
    machine.startConsole();
    const pid_t console = machine.console().pid();
    ScreenWatcher& screen = machine.screen();
    const bool offered = screen.waitFor(
        [&] { return screen.mapped(Kind::SignIn) != 0 && screen.mapped(Kind::Loading) == 0; }, kOfferedLimit);
    const double offeredSeconds = machine.sinceConsoleStart();
    const int linked = ka::ipc::test::tallyCount(tally, "linked", console);
    ASSERT_TRUE(offered) << act.word << ": no sign-in window within " << kOfferedLimit.count()
                         << " s of the console's start (" << linked << " names linked)\n"
                         << machine.logs() << kalyx::test::processStateText(console);
    EXPECT_GT(linked, 0) << "the attacker linked none of the console's names\n" << readWhole(tally);

    const auto signingIn = Clock::now();
    machine.typeSignIn(screen.mapped(Kind::SignIn), "demo");
    // Signed in: the catalog shows its first row's badge, switched on or off.
    const bool signedIn = screen.waitFor(
        [&] {
            const Window window = screen.mapped(Kind::Console);
            if (window == 0)
                return false;
            const KaColor face = screen.shot(window).at(AttackedMachine::kBadgeFaceX, AttackedMachine::kBadgeFaceY);
            return face == AttackedMachine::kBadgeOn || face == AttackedMachine::kBadgeOff;
        },
        kSignedInLimit);
    const double signedInSeconds = secondsSince(signingIn);
    EXPECT_TRUE(signedIn) << act.word << ": not signed in " << kSignedInLimit.count() << " s after Sign In\n"
                          << machine.logs();
    std::string failure;
    EXPECT_TRUE(signedIn && machine.switchFirstVpn(failure)) << failure << machine.logs() << machine.agentCalls();

    // The agent's look leaves no link at any name: the object has its one name again.
    EXPECT_TRUE(screen.waitFor([&] { return answerNamesNotOwn(machine, console) == 0; }, kLinksGoneLimit))
        << answerNamesNotOwn(machine, console) << " answer names are not the user's own queues\n"
        << machine.logs();
    const ObjectFacts after = factsOf(target, act.header);
    EXPECT_EQ(after.links, 1u) << "links to " << target << " are left";
    EXPECT_TRUE(after == before) << act.word << " was replaced, resized or written as an answer queue";

    // Said once by the agent, whose words name the link; the console says so at most once
    // (the agent may take the names back before the console first looks).
    const std::string logs = machine.logs();
    const std::string taken = "Answer queue names of process " + std::to_string(console) + " (" +
                              AttackedMachine::accountText(AttackedMachine::kUser) + ") under " + kNeritVpnAgentPath +
                              " were held by a link to another object, of root (uid 0)";
    EXPECT_NE(logs.find(taken), std::string::npos) << logs;
    EXPECT_EQ(logs.find(taken), logs.rfind(taken)) << "said more than once\n" << logs;
    EXPECT_LE(machine.console().countOf("own answer queues are held by a link to another object, of root (uid 0)"), 1)
        << machine.console().output();
    EXPECT_FALSE(machine.console().ended()) << machine.logs();
    std::printf("%-16s sign-in window %.2f s after the start, signed in %.2f s after Sign In, %d names linked\n",
                act.word, offeredSeconds, signedInSeconds, linked);
    std::fflush(stdout);
}

} // namespace

} // namespace linked_answer_names_test
