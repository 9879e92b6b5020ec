/*
 * Tests sleeping and repeating background work on the event loop, both on pool fibers and on
 * threads without a loop. On a pool fiber a sleep parks the fiber and lets the loop go on;
 * elsewhere it blocks the thread for the full time. Repeating work is controlled by a shared flag
 * that its fiber checks after waking, so a test that clears the flag still has to pump or wait
 * until no fiber is parked. Most steps drive the loop by hand on the test thread, which keeps the
 * order of events predictable.
 */
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "core/runtime/KaThread.h"

#include "RuntimeTestSupport.h"
#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kalyx::test::pumpIdle;
using kalyx::test::pumpUntil;
using kalyx::test::waitUntil;

// Raised by the signal handler on the sleeping thread and read by the test thread, hence atomic.
std::atomic<int> interruptions{0};

void countInterruption(int) {
    ++interruptions;
}

TEST(KaEventLoopSleepTest, APoolFiberSleepsWithoutBlockingAndResumesOnLaneZero) {
    KaCoreApplication app;
    std::vector<std::string> order;
    // Posted on lane 3; after the sleep it must go before the lane-1 work queued meanwhile.
    app.postEventOnLane(
        [&] {
            order.push_back("sleeper");
            app.postEventOnLane([&] { order.push_back("lane 1"); }, KaFiberLane::Interactive);
            // Even a sleep of zero gives up the turn. The fiber comes back on lane 0, ahead of the
            // lane 1 task queued just before, although it was first posted on lane 3.
            KaEventLoop::kasleep(0);
            order.push_back("woke");
            // A negative time acts like zero: the fiber gives way and comes straight back.
            KaEventLoop::kasleep(-20);
            order.push_back("woke again");
        },
        KaFiberLane::Slow);
    pumpIdle(app);
    EXPECT_EQ(order, (std::vector<std::string>{"sleeper", "woke", "woke again", "lane 1"}));

    EXPECT_EQ(app.timerCount(), 0);

    // A long sleep leaves the loop free for other work meanwhile (the fiber is still
    // parked when the loop goes).
    bool slept = false;
    int otherWork = 0;
    app.postEvent([&] {
        KaEventLoop::kasleep(600000);
        slept = true;
    });
    // One turn starts the sleeper, which parks at once. The count of one parked fiber confirms it
    // before other work is queued.
    app.processEvent(false);
    ASSERT_EQ(app.fiberPool().statistics().parkedFibers, 1);
    for (int i = 0; i < 3; ++i)
        app.postEvent([&] { ++otherWork; });
    const int hint = app.processEvent(false) + app.processEvent(false) + app.processEvent(false);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(otherWork, 3);
    // With nothing left to run, the turn returns the time to the next wake-up. 600000 ms are
    // 600,000,000 microseconds, a little less by now, so the bound leaves ample room.
    const int wait = app.processEvent(false);
    EXPECT_GT(wait, 500000000) << "the loop may sleep until the wake-up";
    EXPECT_FALSE(slept);
}

TEST(KaEventLoopSleepTest, OutsideAPoolFiberTheThreadSleepsThroughSignals) {
    KaCoreApplication app; // the main fiber sleeps the thread like a thread without a loop
    const auto before = std::chrono::steady_clock::now();
    KaEventLoop::kasleep(0);
    KaEventLoop::kasleep(-1000);
    // A negative time turned into a huge unsigned one would block here; five seconds is generous
    // for two sleeps that should return at once.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));

    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: nanosleep returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    interruptions = 0;

    constexpr int kSleepMs = 300;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::duration slept{};
    std::thread sleeper([&] {
        const auto start = std::chrono::steady_clock::now();
        KaEventLoop::kasleep(kSleepMs);
        slept = std::chrono::steady_clock::now() - start;
        done = true;
    });
    const pthread_t handle = sleeper.native_handle();
    // A signal about every 10 ms breaks up the 300 ms sleep many times. The thread is joined after
    // this loop, so its handle is still valid here.
    while (!done.load()) {
        pthread_kill(handle, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sleeper.join();
    // Put back after the join, when no thread is left that these signals are aimed at.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(interruptions.load(), 0);
    // Each interruption must lead to sleeping for the remaining time; returning at the first one
    // would give about 10 ms. The join makes the plain variable readable.
    EXPECT_GE(slept, std::chrono::milliseconds(kSleepMs));
}

TEST(KaEventLoopSleepTest, SlowRuntimeRepeatsOnLaneThreeUntilItsFlagIsCleared) {
    KaCoreApplication app;
    int runs = 0;
    auto alive = KaEventLoop::installSlowRuntime(1, [&] { ++runs; });
    ASSERT_TRUE(alive);
    EXPECT_TRUE(alive->load());
    const KaFiberPool::Statistics queued = app.fiberPool().statistics();
    // The first run is queued at once on lane 3 instead of after the first interval.
    EXPECT_EQ(queued.laneDepth[3], 1);
    EXPECT_EQ(runs, 0) << "nothing runs before a loop turn";

    ASSERT_TRUE(pumpUntil(app, [&] { return runs >= 3; }));
    alive->store(false);
    // The loop runs on this thread, so no run can slip in between clearing the flag and reading
    // the count.
    const int stoppedAt = runs;
    // Clearing the flag does not wake the fiber. It stays parked until its interval ends, then
    // sees the flag and finishes without another run.
    ASSERT_TRUE(pumpUntil(app, [&] { return app.fiberPool().statistics().parkedFibers == 0; }));
    pumpIdle(app);
    EXPECT_EQ(runs, stoppedAt);
    EXPECT_EQ(app.processEvent(false), -1) << "no timer and no work left";
}

TEST(KaEventLoopSleepTest, ThrowingSlowRuntimeWorkStopsAfterOneLoggedError) {
    KaCoreApplication app;
    runtime_test::LogCapture log;
    int runs = 0;
    auto alive = KaEventLoop::installSlowRuntime(1, [&] {
        ++runs;
        throw std::runtime_error("heartbeat failed");
    });
    // Calling an empty function throws std::bad_function_call, so this one is logged as well and
    // brings the expected count to two.
    auto empty = KaEventLoop::installSlowRuntime(1, {});
    ASSERT_TRUE(pumpUntil(app, [&] { return log.count("Unhandled exception in fiber callback") == 2; }));
    pumpIdle(app);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.contains("Unhandled exception in fiber callback: heartbeat failed"));
    EXPECT_TRUE(alive->load()) << "the flag is left alone";
    EXPECT_EQ(app.fiberPool().statistics().parkedFibers, 0);
}

TEST(KaEventLoopSleepTest, SlowRuntimeOnAThreadWithoutALoopRunsOnALoopThread) {
    std::atomic<int> runs{0};
    std::atomic<bool> onLoopThread{true};
    std::shared_ptr<std::atomic<bool>> alive;
    std::thread([&] {
        ASSERT_EQ(KaCoreApplication::instance(false), nullptr);
        const std::thread::id caller = std::this_thread::get_id();
        // The caller's id is captured by value because the thread and its locals are gone while
        // the work goes on. The two atomics outlive it and are taken by reference.
        alive = KaEventLoop::installSlowRuntime(1, [&runs, &onLoopThread, caller] {
            const bool fine = std::this_thread::get_id() != caller && KaCoreApplication::instance(false) != nullptr;
            // Once false, the result stays false, so a single run on the wrong thread is enough to
            // fail the test.
            onLoopThread = onLoopThread && fine;
            ++runs;
        });
    }).join();
    ASSERT_TRUE(alive);
    ASSERT_TRUE(waitUntil([&] { return runs.load() >= 2; }));
    alive->store(false);
    const auto stoppedAt = runs.load();
    // The fallback thread's loop: the work's fiber finishes at its next wake-up.
    ka::atomic::Thread* fallback = ka::atomic::Thread::sharedFallbackThread();
    ASSERT_NE(fallback, nullptr);
    // The parked count belongs to the fallback loop, so a task posted there reads it and hands it
    // back through the promise. Reaching zero also means that the work, which refers to locals of
    // this test, has finished.
    ASSERT_TRUE(waitUntil([&] {
        std::promise<int> parked;
        auto result = parked.get_future();
        fallback->postTask(
            [&parked] { parked.set_value(KaCoreApplication::instance(false)->fiberPool().statistics().parkedFibers); });
        return kalyx::test::awaitOrAbort(result, "the fallback loop") == 0;
    }));
    // A run may have passed its flag check just before the flag was cleared, so one more is
    // allowed.
    EXPECT_LE(runs.load(), stoppedAt + 1);
    EXPECT_TRUE(onLoopThread.load());
}

} // namespace
