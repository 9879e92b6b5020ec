// Every switch of this machine's VPN reaches the agent at once, the fourth as the first:
// a root agent in the contract's mode (0666) and a normal account's console, four
// switches of the first VPN in a row. Each call's time at the agent (the agent's record)
// is compared with its click, and each badge is read back: it shows what the agent's
// state says, and a switch the agent refuses is shown not made and said. The same while
// a third account holds the wake-up addresses of both (each then polls its objects).
#include "console/NeritVpnConsoleVpnSwitch.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmQueueLayout.h"

#include "CatalogBadges.h"
#include "ConsoleEndToEnd.h"
#include "support/shm_attacker.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace vpn_switch_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using ka::ipc::test::AttackerProcess;
using kalyx::test::TestAccount;

const TestAccount kUser = kalyx::test::kUserAccount;
const TestAccount kHolder = kalyx::test::kThirdAccount;

// The aim is 200 ms from a click to the agent's call. The assertion is the functional
// bound, well above what a loaded two-core machine under the sanitizers adds and far below
// any staleness limit of the layer (15 s); the times are printed.
constexpr std::chrono::milliseconds kTarget{200};
constexpr std::chrono::milliseconds kNoStalenessWait{1000};

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The agent's record: the times (steady clock, ms) at which it took setEndpointVpnState
// for the VPN, in order.
std::vector<std::int64_t> switchesTaken(const fs::path& record, const char* vpn) {
    std::vector<std::int64_t> taken;
    std::ifstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        KaJsonDocument entry;
        KaString error;
        if (!entry.loadFromJson(KaString(line), error) || !entry.root().isObject())
            continue;
        const KaJsonObject& object = entry.root().objectValue();
        if (jsonStringValue(object, "procedure") != "setEndpointVpnState" || line.find(vpn) == std::string::npos)
            continue;
        const auto at = object.find("takenMs");
        if (at != object.end())
            taken.push_back(at->second.intValue());
    }
    return taken;
}

using QueueHeader = ka::ipc::detail::ShmQueueLayoutOfTen;

// The agent's request queue of the procedure in the test's domain, as /dev/shm names it.
std::string requestQueuePath(ka::ipc::test::IpcTestDomain& domain, const char* procedure) {
    return ka::ipc::test::shmPath(ka::ipc::detail::make_shm_name(domain.name(), kNeritVpnAgentPath,
                                                                 ka::ipc::rpcRequestQueueName(procedure)))
        .toStdString();
}

// The queue's write and read sequences as any account may read them.
std::pair<std::uint64_t, std::uint64_t> queueSequences(const std::string& path) {
    std::uint64_t sequences[2] = {0, 0};
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (pread(fd, sequences, sizeof sequences, offsetof(QueueHeader, writeSequence)) != sizeof sequences)
            sequences[0] = sequences[1] = 0;
        close(fd);
    }
    return {sequences[0], sequences[1]};
}

// Keeps the queue at the path looking full as the account until stopped: its write sequence
// a billion past its read sequence, written again every millisecond, so that a consumer that
// passes over the gap meanwhile finds it there again. Not running when the account cannot
// map the queue.
AttackerProcess keepQueueLookingFullAs(const TestAccount& account, const std::string& path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ka::ipc::test::detail::forkAs(account);
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        void* mapped = fd < 0 ? MAP_FAILED
                              : mmap(nullptr, offsetof(QueueHeader, slots), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED || write(ready[1], "x", 1) != 1)
            _exit(1);
        auto* queue = static_cast<QueueHeader*>(mapped);
        for (;;) {
            const std::uint64_t read = __atomic_load_n(&queue->readSequence, __ATOMIC_ACQUIRE);
            __atomic_store_n(&queue->writeSequence, read + 1000000000ULL, __ATOMIC_RELEASE);
            usleep(1000);
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool keeping = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    AttackerProcess keeper(pid);
    if (!keeping)
        keeper.stop();
    return keeper;
}

class VpnSwitchEndToEnd : public ConsoleOnScreen {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: the agent runs as root, the console as a normal account";
        ConsoleOnScreen::SetUp();
        agentFolder_.giveTo(TestAccount{0, 0});
        userHome_.giveTo(kUser);
    }

    // The agent as root with its objects open to every account, recording its calls; Lab
    // is a VPN it refuses to switch. beforeRun gets its pid before it runs.
    std::unique_ptr<TestAgentProcess> startRootAgent(std::function<void(pid_t)> beforeRun) {
        AgentRunAs root;
        root.environment = {{"KA_IPC_SHM_MODE", "0666"}};
        root.workingFolder = agentFolder_.path.string();
        root.errorsFile = agentLog().string();
        root.beforeRun = std::move(beforeRun);
        return std::make_unique<TestAgentProcess>(
            domain_,
            AgentArguments{
                {"--script", demoScript(R"("vpns": ["vpn-office", "vpn-home"])"), "--record", record().string()}},
            "NeritVpnAgent", root);
    }

    // The normal account's console (the probe) on the test's screen; beforeRun gets its pid
    // before it runs.
    std::unique_ptr<ConsoleProcess> startUserConsole(const std::function<void(pid_t)>& beforeRun) {
        int gate[2];
        if (pipe2(gate, O_CLOEXEC) != 0)
            return nullptr;
        const int gateIn = gate[0];
        auto console =
            std::make_unique<ConsoleProcess>(userHome_, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
                                             std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1"},
                                             ConsoleAccount{kUser, {}}, [gateIn] {
                                                 char byte = 0;
                                                 if (::read(gateIn, &byte, 1) != 1)
                                                     _exit(125);
                                             });
        close(gate[0]);
        if (beforeRun)
            beforeRun(console->pid());
        EXPECT_EQ(::write(gate[1], "x", 1), 1);
        close(gate[1]);
        return console;
    }

    // Four switches of Office in a row, each call at the agent soon after its click and
    // each badge showing the agent's state; then a switch of Lab, which the agent refuses:
    // its badge stays off and the catalog's line says so. holdWakeups: a third account
    // holds the wake-up addresses of the agent and the console from their start.
    void switchesInARow(bool holdWakeups) {
        std::vector<AttackerProcess> holders;
        const auto hold = [&](pid_t pid) {
            if (!holdWakeups)
                return;
            holders.push_back(ka::ipc::test::holdWakeupsAs(kHolder, {pid}));
            EXPECT_TRUE(holders.back().running()) << "the third account could not bind the address of " << pid;
        };
        auto agent = startRootAgent(hold);
        ASSERT_TRUE(agent->ready()) << readWhole(agentLog());
        AgentLines lines(*agent); // drained as the screen is watched: the agent never waits on its output
        auto console = startUserConsole(hold);
        ASSERT_TRUE(console);
        const Window window = consoleSignedInByPointer(*console);
        ASSERT_NE(window, 0u) << console->output();
        if (holdWakeups) {
            const auto heldLine = [](pid_t pid) {
                return "Wake-up address @ka_ipc_notify_" + std::to_string(pid) + " is held by another process";
            };
            EXPECT_NE(readWhole(agentLog()).find(heldLine(agent->pid())), std::string::npos) << readWhole(agentLog());
            EXPECT_EQ(console->countOf(heldLine(console->pid())), 1) << console->output();
        }

        std::string measured;
        for (int click = 1; click <= 4; ++click) {
            SCOPED_TRACE("switch " + std::to_string(click));
            const std::size_t before = switchesTaken(record(), kOfficeBadge.vpn).size();
            const KaColor shown = screen_.shot(window).at(kOfficeBadge.faceX, kOfficeBadge.faceY);
            ASSERT_TRUE(shown == kBadgeOnFace || shown == kBadgeOffFace) << "the badge shows neither state";
            const KaColor made = shown == kBadgeOnFace ? kBadgeOffFace : kBadgeOnFace;
            const std::int64_t clickedMs = nowMs();
            screen_.click(window, kOfficeBadge.clickX, kOfficeBadge.clickY);
            std::vector<std::int64_t> taken;
            ASSERT_TRUE(screen_.waitFor([&] {
                lines.drain();
                return (taken = switchesTaken(record(), kOfficeBadge.vpn)).size() > before;
            })) << "the agent never took the switch\n"
                << lines.text();
            EXPECT_EQ(taken.size(), before + 1) << "one click, one call";
            const std::int64_t delayMs = taken[before] - clickedMs;
            measured += " " + std::to_string(delayMs) + " ms";
            EXPECT_LT(delayMs, kNoStalenessWait.count()) << "the call waited for something besides its wake-up";
            // The badge follows what the agent's state says: made, now that the agent took it.
            EXPECT_TRUE(screen_.waitFor([&] {
                return screen_.shot(window).at(kOfficeBadge.faceX, kOfficeBadge.faceY) == made;
            })) << "the switch the agent made is not shown made\n"
                << console->output();
            // A user's pace: the next click comes once the last is seen through.
            screen_.waitFor([] { return false; }, 500ms);
        }
        std::printf("%s: click to the agent's call:%s (target %lld ms)\n",
                    holdWakeups ? "wake-up addresses held" : "wake-up addresses bound", measured.c_str(),
                    static_cast<long long>(kTarget.count()));
        std::fflush(stdout);

        // Lab's switch is refused: the badge never shows it made, and the card says why.
        const std::size_t labBefore = switchesTaken(record(), kLabBadge.vpn).size();
        ASSERT_EQ(screen_.shot(window).at(kLabBadge.faceX, kLabBadge.faceY), kBadgeOffFace);
        screen_.click(window, kLabBadge.clickX, kLabBadge.clickY);
        ASSERT_TRUE(screen_.waitFor([&] {
            lines.drain();
            return switchesTaken(record(), kLabBadge.vpn).size() > labBefore;
        })) << lines.text();
        EXPECT_EQ(waitPrintedText(*console, "catalog| ", kNeritVpnSwitchRefusedLine), kNeritVpnSwitchRefusedLine)
            << console->output();
        EXPECT_TRUE(screen_.waitFor([&] {
            return screen_.shot(window).at(kLabBadge.faceX, kLabBadge.faceY) == kBadgeOffFace;
        })) << "a refused switch shows as anything but off";
        EXPECT_EQ(console->countOf("Switching Lab on was refused by the VPN agent."), 1) << console->output();
    }

    static std::string readWhole(const fs::path& file) {
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
    }
    fs::path agentLog() const { return agentFolder_.path / "agent-errors.log"; }
    fs::path record() const { return agentFolder_.path / "calls.jsonl"; }

    ConsoleHome agentFolder_;
    ConsoleHome userHome_;
};

// A switch that failed or was refused leaves nothing behind: the next press asks again for
// the opposite of what the badge shows, and brings one call at the agent. Office's first
// press meets its queue kept looking full by another account (every push is refused, the
// card says the switch failed); once that account stops, the next press goes, though the
// queue looks full until the agent has been woken. Lab's switch the agent refuses; the next
// press goes too.
TEST_F(VpnSwitchEndToEnd, ThePressAfterAFailedOrRefusedSwitchAsksAgain) {
    auto agent = startRootAgent(nullptr);
    ASSERT_TRUE(agent->ready()) << readWhole(agentLog());
    AgentLines lines(*agent);
    auto console = startUserConsole(nullptr);
    ASSERT_TRUE(console);
    const Window window = consoleSignedInByPointer(*console);
    ASSERT_NE(window, 0u) << console->output();
    const std::string queue = requestQueuePath(domain_, "setEndpointVpnState");

    // Kept full: the press is refused before it reaches the agent.
    AttackerProcess keeper = keepQueueLookingFullAs(kHolder, queue);
    ASSERT_TRUE(keeper.running()) << "the other account could not map " << queue;
    const std::size_t before = switchesTaken(record(), kOfficeBadge.vpn).size();
    ASSERT_EQ(screen_.shot(window).at(kOfficeBadge.faceX, kOfficeBadge.faceY), kBadgeOffFace);
    screen_.click(window, kOfficeBadge.clickX, kOfficeBadge.clickY);
    EXPECT_FALSE(waitPrintedText(*console, "catalog| ", "Switch failed").empty()) << console->output();
    EXPECT_TRUE(screen_.waitFor([&] {
        return screen_.shot(window).at(kOfficeBadge.faceX, kOfficeBadge.faceY) == kBadgeOffFace;
    })) << "a failed switch shows as anything but off";
    EXPECT_EQ(switchesTaken(record(), kOfficeBadge.vpn).size(), before) << "a refused push reached the agent";
    keeper.stop();
    // What the other account left (a write sequence past every slot) looks full until the
    // agent is next woken, which the press itself may be the first to do.
    const auto [written, taken] = queueSequences(queue);
    std::printf("after the other account stopped the queue looks %s\n", written - taken >= 10 ? "full" : "free");
    std::fflush(stdout);

    // The next press asks to switch Office on, once.
    screen_.click(window, kOfficeBadge.clickX, kOfficeBadge.clickY);
    EXPECT_TRUE(screen_.waitFor(
        [&] {
            lines.drain();
            return switchesTaken(record(), kOfficeBadge.vpn).size() > before;
        },
        10s))
        << "the press after a failed switch sent nothing\n"
        << console->output() << lines.text();
    screen_.waitFor([] { return false; }, 1s);
    EXPECT_EQ(switchesTaken(record(), kOfficeBadge.vpn).size(), before + 1) << "one press, one call";
    EXPECT_EQ(lines.count(0, "call setEndpointVpnState", {"vpn-office", "true"}), 1) << lines.text();
    EXPECT_TRUE(screen_.waitFor([&] {
        return screen_.shot(window).at(kOfficeBadge.faceX, kOfficeBadge.faceY) == kBadgeOnFace;
    })) << "the switch the agent made is not shown made\n"
        << console->output();

    // Refused by the agent, twice: each press brings its call.
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE("Lab, press " + std::to_string(press));
        const std::size_t labBefore = switchesTaken(record(), kLabBadge.vpn).size();
        ASSERT_EQ(screen_.shot(window).at(kLabBadge.faceX, kLabBadge.faceY), kBadgeOffFace);
        screen_.click(window, kLabBadge.clickX, kLabBadge.clickY);
        EXPECT_TRUE(screen_.waitFor(
            [&] {
                lines.drain();
                return switchesTaken(record(), kLabBadge.vpn).size() > labBefore;
            },
            10s))
            << console->output() << lines.text();
        EXPECT_TRUE(screen_.waitFor([&] {
            return console->countOf("Switching Lab on was refused by the VPN agent.") == press;
        })) << console->output();
        EXPECT_TRUE(screen_.waitFor(
            [&] { return screen_.shot(window).at(kLabBadge.faceX, kLabBadge.faceY) == kBadgeOffFace; }));
        EXPECT_EQ(switchesTaken(record(), kLabBadge.vpn).size(), labBefore + 1);
    }
    EXPECT_EQ(lines.count(0, "call setEndpointVpnState", {"vpn-lab", "true"}), 2) << lines.text();
}

TEST_F(VpnSwitchEndToEnd, EverySwitchReachesTheRootAgentAtOnceAndTheBadgeShowsTheAgentsState) {
    switchesInARow(false);
}

TEST_F(VpnSwitchEndToEnd, TheSameWhileAThirdAccountHoldsBothWakeUpAddresses) {
    switchesInARow(true);
}

} // namespace

} // namespace vpn_switch_end_to_end_test
