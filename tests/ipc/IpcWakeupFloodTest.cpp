#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/LoopPollerPassPacer.h"
#include "ipc/Registry.h"
#include "ipc/Signal.h"

#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ipc_wakeup_flood_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using ka::ipc::detail::LoopPoller;
using ka::ipc::detail::LoopPollerPassPacer;
using Clock = LoopPollerPassPacer::Clock;
using TextSignal = Signal<KaString>;

// Child: sends wake-up bytes to the pid given as fast as it can, from another account
// where the test may switch, until told to stop; then says how many sends it tried.
KA_IPC_CHILD_ROLE(wakeupFlooder) {
    const auto target = static_cast<std::uint32_t>(std::stoul(argument));
    std::uint64_t sent = 0;
    bool said = false;
    for (;;) {
        for (int i = 0; i < 4096; ++i)
            LoopPoller::IpcWakeup::notifyPid(target);
        sent += 4096;
        if (!said) {
            said = childSay("flooding");
            continue;
        }
        // Any line from the parent stops the flood; a look costs no wait.
        pollfd entry{kParentToChildFd, POLLIN, 0};
        if (poll(&entry, 1, 0) > 0)
            break;
    }
    childSay(std::to_string(sent));
    return 0;
}

std::optional<kalyx::test::TestAccount> floodAccount() {
    if (kalyx::test::canSwitchAccounts())
        return kalyx::test::kOtherAccount;
    return std::nullopt;
}

// The most fruitless passes the default pace allows in `elapsed`, whichever credit runs out
// first, and one for the rounding.
std::uint64_t paceBound(Clock::duration elapsed) {
    constexpr auto settings = LoopPollerPassPacer::kDefaultSettings;
    const auto quick = settings.burst + static_cast<std::uint64_t>(elapsed / settings.spacing);
    const auto sustained = settings.sustainedBurst + static_cast<std::uint64_t>(elapsed / settings.sustainedSpacing);
    return std::min(quick, sustained) + 1;
}

// CPU seconds this process used so far, user and system.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class IpcWakeupFloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Full credit, whatever earlier tests of this process spent.
        LoopPoller::instance().setWakeupPacing_(LoopPollerPassPacer::kDefaultSettings);
        trackObject(domain_, "obj", "state");
    }

    IpcTestDomain domain_;
    Registry registry_{domain_.name(), "obj"};
    KaCoreApplication loop_;
};

// Under another account's flood the loop goes on with its posted work and timers, a
// change still arrives, and the wake-up passes are bounded by time, not by the bytes.
TEST_F(IpcWakeupFloodTest, FloodCostsPassesBoundedByTimeAndStarvesNothing) {
    int passes = 0;
    PollerTask counter([&] { ++passes; });
    std::vector<std::string> values;
    TextSignal signal(registry_, "state");
    auto subscription = signal.connect([&](const KaString& value) { values.push_back(std::string(value)); }, false);
    ASSERT_TRUE(pumpUntil(loop_, [&] { return passes >= 2; })); // the first passes after the adds

    ChildProcess flooder({"wakeupFlooder", std::to_string(getpid()), {}, false}, floodAccount());
    ASSERT_TRUE(flooder.started());
    ASSERT_EQ(flooder.nextLine(), "flooding");
    const auto before = LoopPoller::instance().wakeupStats();
    const auto start = Clock::now();

    // Posted work of every lane and a timer run, in their order, while the bytes keep coming.
    std::vector<std::string> ran;
    loop_.postEventOnLane([&] { ran.push_back("normal"); }, KaFiberLane::Normal);
    loop_.postEventOnLane([&] { ran.push_back("urgent"); }, KaFiberLane::Urgent);
    loop_.addTimer([&] { ran.push_back("timer"); }, 20000, true, KaFiberLane::Normal);
    ASSERT_TRUE(pumpUntil(loop_, [&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"urgent", "normal", "timer"}));
    // A change published meanwhile is delivered.
    signal.publish("changed");
    ASSERT_TRUE(pumpUntil(loop_, [&] { return !values.empty(); }));
    EXPECT_EQ(values, (std::vector<std::string>{"changed"}));
    pumpFor(loop_, 300ms);

    const auto after = LoopPoller::instance().wakeupStats();
    const auto elapsed = Clock::now() - start;
    flooder.writeLine("stop");
    const std::string sentText = flooder.nextLine();
    ASSERT_NE(sentText, "<none>");
    const std::uint64_t sent = std::stoull(sentText);
    EXPECT_EQ(flooder.wait(), 0);

    const std::uint64_t wakePasses = after.wakePasses - before.wakePasses;
    const std::uint64_t fruitless = after.fruitlessPasses - before.fruitlessPasses;
    // The pace's own bound, and the one pass that delivered.
    EXPECT_LE(fruitless, paceBound(elapsed) + 1) << "passes " << wakePasses << ", bytes sent " << sent;
    EXPECT_GE(after.datagrams - before.datagrams, wakePasses) << "each pass took bytes";
    EXPECT_GT(sent, 10 * wakePasses) << "bytes " << sent << " against passes " << wakePasses;
}

// A flood that lasts: once it outlasts the quick credit, it buys one pass per sustained
// spacing (20 a second), and the process spends a small share of a core on it.
TEST_F(IpcWakeupFloodTest, ALongFloodCostsTheSustainedPassRate) {
    int passes = 0;
    PollerTask counter([&] { ++passes; });
    ASSERT_TRUE(pumpUntil(loop_, [&] { return passes >= 1; }));
    ChildProcess flooder({"wakeupFlooder", std::to_string(getpid()), {}, false}, floodAccount());
    ASSERT_TRUE(flooder.started());
    ASSERT_EQ(flooder.nextLine(), "flooding");
    // Past the quick credit and what the sustained credit lets through at the quick pace.
    pumpFor(loop_, 1000ms);

    const auto before = LoopPoller::instance().wakeupStats();
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    pumpFor(loop_, 2000ms);
    const auto after = LoopPoller::instance().wakeupStats();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double share = (processCpuSeconds() - cpuBefore) / seconds;
    flooder.writeLine("stop");
    EXPECT_NE(flooder.nextLine(), "<none>");
    EXPECT_EQ(flooder.wait(), 0);

    const auto spacing = LoopPollerPassPacer::kDefaultSettings.sustainedSpacing;
    const double perSecond = static_cast<double>(after.wakePasses - before.wakePasses) / seconds;
    const double paced = std::chrono::duration<double>(1s) / spacing;
    EXPECT_LE(perSecond, paced + 2) << "fruitless " << after.fruitlessPasses - before.fruitlessPasses;
    EXPECT_GE(after.datagrams - before.datagrams, 10 * (after.wakePasses - before.wakePasses)) << "bytes kept coming";
    // Generous: the passes cost a few thousandths of a core; a pass per byte cost one.
    EXPECT_LT(share, 0.25) << perSecond << " passes a second";
    std::printf("long flood: %.1f passes a second, %.3f of a core\n", perSecond, share);
}

} // namespace

} // namespace ipc_wakeup_flood_test
