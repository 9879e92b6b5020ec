/*
 * Checks processEvent turn by turn: which work goes first, and what the result tells the caller.
 * It is 0 after work ran or when a timer is due, the microseconds to the nearest timer when there
 * is only that to wait for, and -1 when there is neither. The waiting cases put a loop on a second
 * thread and hand its address over through an atomic pointer. The last cases park fibers with
 * yieldCurrent and wake them by id from the same loop, from another loop and from a thread without
 * one.
 */
#include "core/runtime/KaCoreApplication.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_loop_turn_test {

using runtime_test::LoopThread;
using runtime_test::runUntilIdle;
using runtime_test::waitUntil;

TEST(KaLoopTurnTest, OneUnitOfWorkPerTurnAndTheHint) {
    KaCoreApplication app;
    EXPECT_EQ(app.processEvent(false), -1); // nothing pending, no timer
    int ran = 0;
    app.postEvent([&] { ++ran; });
    app.postEvent([&] { ++ran; });
    EXPECT_EQ(app.processEvent(false), 0);
    EXPECT_EQ(ran, 1);
    // The queue is empty after this turn, yet it returns 0 because it ran something. Only the idle
    // turn that follows reports -1.
    EXPECT_EQ(app.processEvent(false), 0);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(app.processEvent(false), -1);

    app.addTimer([] {}, 4000000, false, KaFiberLane::Normal);
    const int hint = app.processEvent(false);
    EXPECT_GT(hint, 3000000); // the time to the timer, in microseconds
    EXPECT_LE(hint, 4000000);
}

TEST(KaLoopTurnTest, LaneZeroGoesBeforeTheTimerPassAndOtherLanes) {
    KaCoreApplication app;
    std::vector<std::string> order;
    app.addTimer([&] { order.push_back("timer"); }, 0, true, KaFiberLane::Slow);
    app.postEventOnLane([&] { order.push_back("lane2"); }, KaFiberLane::Normal);
    app.postEventOnLane([&] { order.push_back("lane0"); }, KaFiberLane::Urgent);
    // One turn runs the Urgent event alone, although it was added last. The timer is due from the
    // start, but its dispatch joins the Slow lane and so comes after the Normal event as well.
    EXPECT_EQ(app.processEvent(false), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"lane0"}));
    runUntilIdle(app);
    EXPECT_EQ(order, (std::vector<std::string>{"lane0", "lane2", "timer"}));
}

TEST(KaLoopTurnTest, WaitingFormReturnsWhenWorkOrATimerExists) {
    KaCoreApplication app;
    app.addTimer([] {}, 60000000, false, KaFiberLane::Normal);
    // The timer is a minute away. The call must hand that delay back at once and leave the
    // sleeping to its caller; if it blocked, the test would stall here.
    EXPECT_GT(app.processEvent(true), 0); // a registered timer: no blocking

    std::atomic<KaCoreApplication*> target{nullptr};
    std::atomic<bool> ran{false};
    std::atomic<bool> posted{false};
    std::thread loop([&] {
        KaCoreApplication own;
        // The application lives on this thread's stack, so the pointer published below is valid
        // only until the lambda returns.
        target = &own;
        while (!ran.load())
            own.processEvent(true);               // blocks until the post below, then runs it
        waitUntil([&] { return posted.load(); }); // the poster is done with this loop
    });
    ASSERT_TRUE(waitUntil([&] { return target.load() != nullptr; }));
    target.load()->postEvent([&] { ran = true; });
    // Set only after postEvent has returned. The task can run and end the while loop while the
    // post is still in progress, and own must not be destroyed during that call.
    posted = true;
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    loop.join();
}

TEST(KaLoopTurnTest, QuitEndsTheWaitingForm) {
    std::atomic<KaCoreApplication*> target{nullptr};
    std::atomic<bool> returned{false};
    std::thread loop([&] {
        KaCoreApplication own;
        target = &own;
        EXPECT_EQ(own.processEvent(true), -1);
        returned = true;
        // Stay alive until the test has looked.
        while (target.load() != nullptr)
            std::this_thread::yield();
    });
    ASSERT_TRUE(waitUntil([&] { return target.load() != nullptr; }));
    // Gives the other thread time to block inside processEvent, so that quit has to wake a waiting
    // loop and is not merely noticed on entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    target.load()->quit();
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
    // Clearing the pointer is the signal that lets the loop thread leave its spin and destroy own.
    // The join would never return without it.
    target = nullptr;
    loop.join();
}

TEST(KaLoopTurnTest, YieldIdsAreNegativeAndDescending) {
    // Ids come from a counter shared by the whole process, so the first value depends on what ran
    // before. Only its sign and the step of one to the next id can be checked.
    const int first = KaCoreApplication::generateYieldId();
    const int second = KaCoreApplication::generateYieldId();
    EXPECT_LT(first, 0);
    EXPECT_EQ(second, first - 1);
}

TEST(KaLoopTurnTest, WakeOnTheOwnLoopResumesTheFiberThere) {
    KaCoreApplication app;
    const int id = KaCoreApplication::generateYieldId();
    std::vector<std::string> order;
    app.postEvent([&] {
        order.push_back("park");
        KaFiberPool::yieldCurrent(id);
        order.push_back("resumed");
    });
    app.postEvent([&] {
        // The wake queues the parked fiber and does not switch to it. The waking task therefore
        // finishes first, and "woke" precedes "resumed" even on the Urgent lane.
        KaCoreApplication::routeYieldWakeAcrossInstances_(id, KaFiberLane::Urgent);
        order.push_back("woke");
    });
    runUntilIdle(app);
    EXPECT_EQ(order, (std::vector<std::string>{"park", "woke", "resumed"}));
    EXPECT_FALSE(app.fiberPool().unYield(id, KaFiberLane::Urgent)); // used up
}

TEST(KaLoopTurnTest, WakeFromAnotherThreadResumesTheFiberOnItsOwnLoop) {
    LoopThread holder;
    LoopThread other;
    ASSERT_NE(holder.application(), nullptr);
    ASSERT_NE(other.application(), nullptr);
    const int id = KaCoreApplication::generateYieldId();
    std::atomic<bool> parked{false};
    std::atomic<bool> resumed{false};
    // Plain variables shared between threads: the fiber writes each one before it sets the atomic
    // flag that follows, and the test reads them after waiting for resumed.
    std::thread::id parkedOn;
    std::thread::id resumedOn;
    holder.application()->postEvent([&] {
        parkedOn = std::this_thread::get_id();
        parked = true;
        KaFiberPool::yieldCurrent(id);
        resumedOn = std::this_thread::get_id();
        resumed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return parked.load(); }));
    // The parked flag is set before yieldCurrent is called, so it does not prove that the fiber is
    // suspended yet. The pool's statistics do, and a wake sent earlier could find nobody under the
    // id.
    ASSERT_TRUE(waitUntil([&] { return holder.application()->fiberPool().statistics().parkedFibers == 1; }));

    // From a thread with a loop of its own (which does not hold the id) ...
    std::atomic<bool> woke{false};
    other.application()->postEvent([&] {
        KaCoreApplication::routeYieldWakeAcrossInstances_(id, KaFiberLane::Urgent);
        woke = true;
    });
    ASSERT_TRUE(waitUntil([&] { return woke.load(); }));
    EXPECT_TRUE(waitUntil([&] { return resumed.load(); }));
    // The wake was issued on the other loop's thread, but a fiber continues only on the thread
    // where it parked.
    EXPECT_EQ(resumedOn, parkedOn);
    // The task counts as completed only after it returns, a moment after it set woke.
    auto& otherPool = other.application()->fiberPool();
    EXPECT_TRUE(waitUntil([&] { return otherPool.statistics().completed >= 1u; }));
    EXPECT_EQ(otherPool.statistics().completed, 1u); // only the waking task ran there

    // ... and from a thread without any loop; a repeated wake does nothing.
    const int second = KaCoreApplication::generateYieldId();
    std::atomic<int> resumes{0};
    holder.application()->postEvent([&] {
        KaFiberPool::yieldCurrent(second);
        ++resumes;
    });
    // The first fiber has resumed by now, so this count of 1 stands for the second.
    ASSERT_TRUE(waitUntil([&] { return holder.application()->fiberPool().statistics().parkedFibers == 1; }));
    std::thread([&] {
        // Confirms that this thread has no application, so the wake has to reach the holder's loop
        // without starting from one of its own.
        ASSERT_EQ(KaCoreApplication::instance(false), nullptr);
        KaCoreApplication::routeYieldWakeAcrossInstances_(second, KaFiberLane::Urgent);
        KaCoreApplication::routeYieldWakeAcrossInstances_(second, KaFiberLane::Urgent);
        KaCoreApplication::routeYieldWakeAcrossInstances_(-2000000000, KaFiberLane::Urgent); // nobody's
    }).join();
    EXPECT_TRUE(waitUntil([&] { return resumes.load() == 1; }));
}

} // namespace ka_loop_turn_test
