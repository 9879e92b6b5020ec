#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/Signal.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaLoopTestSupport.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/ipc_wakeup_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ipc_wakeup_held_address_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using TextSignal = Signal<KaString>;
using TextQueue = RingQueue<10, KaString>;
using ka::ipc::detail::LoopPoller;

constexpr const char* kWakeupCategory = "ka.ipc.wakeup";

// True while some socket is bound to the pid's wake-up address.
bool wakeupBound(pid_t pid) {
    std::ifstream table("/proc/net/unix");
    const std::string address = "@ka_ipc_notify_" + std::to_string(pid);
    for (std::string line; std::getline(table, line);) {
        if (line.size() >= address.size() && line.compare(line.size() - address.size(), address.size(), address) == 0)
            return true;
    }
    return false;
}

// Child: subscribes to signal "state" and queue "q" of object "obj" in the domain given,
// says what they deliver, and on request what its log and its wake-up socket say.
KA_IPC_CHILD_ROLE(wakeupSubscriber) {
    KaAnyLogCapture log;
    KaCoreApplication loop;
    Registry registry(KaString(argument), "obj");
    TextSignal signal(registry, "state");
    TextQueue queue(registry, "q");
    TextSignal::Subscription signalSubscription;
    TextQueue::Subscription queueSubscription;
    auto subscribe = [&] {
        signalSubscription =
            signal.connect([](const KaString& value) { childSay("signal " + std::string(value)); }, false);
        queueSubscription = queue.connect([](const KaString& value) { childSay("queue " + std::string(value)); });
    };
    subscribe();
    childSay("ready");
    return serveCommands(loop, [&](const std::string& line) {
        if (line == "resubscribe") {
            // The last task goes, which lets the address go, and new ones attach anew.
            signalSubscription = {};
            queueSubscription = {};
            subscribe();
            childSay("resubscribed");
        } else if (line == "log") {
            const auto messages = log.messages(kWakeupCategory);
            childSay(std::to_string(messages.size()));
            for (const auto& message : messages)
                childSay(message);
        } else if (line == "stats") {
            const auto stats = LoopPoller::instance().wakeupStats();
            childSay(std::string(stats.addressHeld ? "held" : "own") + " " + std::to_string(stats.heldPolls) + " " +
                     std::to_string(stats.wakePasses));
        }
        return line != "exit";
    });
}

struct ChildStats {
    bool held = false;
    std::uint64_t heldPolls = 0;
    std::uint64_t wakePasses = 0;
};

ChildStats statsOf(ChildProcess& child) {
    child.writeLine("stats");
    const auto words = splitWords(child.nextLine());
    ChildStats stats;
    if (words.size() == 3) {
        stats.held = words[0] == "held";
        stats.heldPolls = std::stoull(words[1]);
        stats.wakePasses = std::stoull(words[2]);
    }
    return stats;
}

// The child's stats once `wanted` holds of them, or the last read when 15 s passed first.
template <typename Wanted>
ChildStats statsOnceThey(ChildProcess& child, Wanted wanted) {
    ChildStats stats;
    kalyx::test::waitUntil([&] { return wanted(stats = statsOf(child)); }, 15s);
    return stats;
}

std::vector<std::string> logOf(ChildProcess& child) {
    child.writeLine("log");
    std::vector<std::string> lines;
    const std::string count = child.nextLine();
    for (int i = 0; i < std::stoi(count == "<none>" ? "0" : count); ++i)
        lines.push_back(child.nextLine());
    return lines;
}

class IpcWakeupHeldAddressTest : public ::testing::Test {
protected:
    void SetUp() override {
        trackObject(domain_, "obj", "state");
        trackObject(domain_, "obj", "q");
    }

    IpcTestDomain domain_;
    Registry registry_{domain_.name(), "obj"};
};

// Another process binds the address before the child starts: the child still gets every
// value and element, says once which address is held, takes it once it is let go and is
// then woken by datagrams again, with the poll stopped.
TEST_F(IpcWakeupHeldAddressTest, HeldAtStartStillDeliversAndIsTakenBackOnceFree) {
    ChildProcess child({"wakeupSubscriber", std::string(domain_.name()), {}, true});
    ASSERT_TRUE(child.started());
    domain_.trackDispatchTable(child.pid());
    WakeupAddressHolder holder(child.pid());
    ASSERT_TRUE(holder.holds());
    child.release();
    ASSERT_EQ(child.nextLine(), "ready");

    TextSignal signal(registry_, "state");
    TextQueue queue(registry_, "q");
    for (const char* value : {"one", "two", "three"}) {
        signal.publish(value);
        EXPECT_EQ(child.nextLine(), std::string("signal ") + value);
        ASSERT_TRUE(queue.push(KaString(value)));
        EXPECT_EQ(child.nextLine(), std::string("queue ") + value);
        // Subscriptions made anew while the address is held find it held again.
        child.writeLine("resubscribe");
        ASSERT_EQ(child.nextLine(), "resubscribed");
    }
    const std::string address = "@ka_ipc_notify_" + std::to_string(child.pid());
    EXPECT_EQ(logOf(child), (std::vector<std::string>{"Wake-up address " + address +
                                                      " is held by another process: polling deliveries every 50 ms "
                                                      "until it is free"}));
    // Each new subscription's first pass can deliver before the 50 ms poll comes round,
    // so the poll is waited for rather than expected by now.
    const ChildStats whileHeld = statsOnceThey(child, [](const ChildStats& stats) { return stats.heldPolls > 0; });
    EXPECT_TRUE(whileHeld.held);
    EXPECT_GT(whileHeld.heldPolls, 0u) << "the held address is made up for by polling";

    holder.release();
    const ChildStats after = statsOnceThey(child, [](const ChildStats& stats) { return !stats.held; });
    ASSERT_FALSE(after.held) << "the address is taken back once free";
    EXPECT_TRUE(wakeupBound(child.pid()));
    EXPECT_EQ(logOf(child), (std::vector<std::string>{
                                "Wake-up address " + address +
                                    " is held by another process: polling deliveries every 50 ms until it is free",
                                "Wake-up address " + address +
                                    " is this process's again: deliveries follow wake-ups, polling stopped"}));

    // Datagrams drive the deliveries again: each change brings a wake-up pass, and the
    // poll does not run any more.
    for (const char* value : {"four", "five"}) {
        signal.publish(value);
        EXPECT_EQ(child.nextLine(), std::string("signal ") + value);
    }
    const ChildStats woken = statsOf(child);
    EXPECT_FALSE(woken.held);
    EXPECT_EQ(woken.heldPolls, after.heldPolls) << "polling stopped";
    EXPECT_GE(woken.wakePasses, after.wakePasses + 2);

    child.writeLine("exit");
    EXPECT_EQ(child.wait(), 0);
}

} // namespace

} // namespace ipc_wakeup_held_address_test
