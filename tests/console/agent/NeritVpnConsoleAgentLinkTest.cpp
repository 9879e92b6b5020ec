#include "console/agent/NeritVpnConsoleAgentLink.h"

#include "core/runtime/KaCoreApplication.h"

#include "support/ipc_loop_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_console_agent_link_test {

namespace {

using namespace std::chrono_literals;
using ka::ipc::test::pumpUntil;

// Tells on which thread it went.
struct Released {
    explicit Released(std::atomic<std::thread::id>* where) : where(where) {}
    ~Released() { where->store(std::this_thread::get_id()); }
    std::atomic<std::thread::id>* where;
};

} // namespace

// Jobs run in the order posted, off the poster's thread; what they hand back runs on the
// loop; an object made linked is deleted on the link's thread, wherever it is let go.
TEST(NeritVpnConsoleAgentLink, JobsRunInOrderOffTheLoopAndHandBackToIt) {
    KaCoreApplication loop;
    auto link = std::make_shared<NeritVpnConsoleAgentLink>(&loop);
    std::vector<int> order;
    std::atomic<std::thread::id> jobThread{};
    std::atomic<int> handedBack{0};
    for (int step = 0; step < 5; ++step)
        ASSERT_TRUE(link->post([&, step] {
            order.push_back(step);
            jobThread = std::this_thread::get_id();
            link->toGui([&] { ++handedBack; });
        }));
    ASSERT_TRUE(pumpUntil(loop, [&] { return handedBack == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(jobThread.load(), std::this_thread::get_id());

    std::atomic<std::thread::id> releasedOn{};
    auto object = neritVpnConsoleMakeLinked<Released>(link->poster(), &releasedOn);
    object.reset();
    ASSERT_TRUE(pumpUntil(loop, [&] { return releasedOn.load() != std::thread::id{}; }));
    EXPECT_EQ(releasedOn.load(), jobThread.load());
}

// The owner's end waits a bounded while for a job stuck in the IPC layer, then goes on:
// nothing the job hands back afterwards reaches the loop, and what is let go once the
// thread has ended is deleted where it is let go.
TEST(NeritVpnConsoleAgentLink, StopWaitsABoundedWhileForAStuckJobAndHandsNothingBackAfter) {
    KaCoreApplication loop;
    auto link = std::make_unique<NeritVpnConsoleAgentLink>(&loop);
    const NeritVpnConsoleAgentLink::Poster poster = link->poster();
    const NeritVpnConsoleAgentLink::GuiPoster gui = link->guiPoster();
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<int> handedBack{0};
    ASSERT_TRUE(link->post([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
        gui([&] { ++handedBack; });
        finished = true;
    }));
    const auto start = std::chrono::steady_clock::now();
    link->stop(200ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 2s);
    EXPECT_FALSE(finished);
    release = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(finished);
    link.reset();
    (void)pumpUntil(
        loop, [] { return false; }, 100ms);
    EXPECT_EQ(handedBack, 0);

    // The thread ends once its queue is empty: nothing more is taken.
    const auto ended = std::chrono::steady_clock::now() + 10s;
    while (poster([] {}) && std::chrono::steady_clock::now() < ended)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(poster([] {}));
    std::atomic<std::thread::id> releasedOn{};
    neritVpnConsoleMakeLinked<Released>(poster, &releasedOn).reset();
    EXPECT_EQ(releasedOn.load(), std::this_thread::get_id());
}

} // namespace nerit_vpn_console_agent_link_test
