/*
 * Drives the timers of a KaCoreApplication through addTimer, removeTimer and processTimers, mostly
 * on the test's own thread so that a pass happens at a known point. A due timer's callback does
 * not run inside processTimers: the pass posts a dispatch to the fiber pool, and a turn of the
 * loop runs it afterwards. Several cases use that gap to remove a timer or to have the pool
 * already full. The last case runs the loop on another thread and changes its timers from outside.
 */
#include "core/runtime/KaCoreApplication.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using runtime_test::LogCapture;
using runtime_test::runUntilIdle;

// Three timers are added and one removed, which leaves two. The third gets id 2 although 1 is free
// by then, so a stale id cannot name a newer timer.
TEST(KaLoopTimerTest, IdsStartAtZeroAndAreNeverReused) {
    KaCoreApplication app;
    EXPECT_EQ(app.processTimers(), KaCoreApplication::kNoTimerDelay);
    EXPECT_EQ(app.addTimer([] {}, 1000000, false, KaFiberLane::Normal), 0);
    EXPECT_EQ(app.addTimer([] {}, 1000000, false, KaFiberLane::Normal), 1);
    app.removeTimer(1);
    app.removeTimer(1);   // unknown now: ignored
    app.removeTimer(-40); // never known
    EXPECT_EQ(app.addTimer([] {}, 1000000, false, KaFiberLane::Normal), 2);
    EXPECT_EQ(app.timerCount(), 2);
}

TEST(KaLoopTimerTest, PassReportsTheNearestTimer) {
    struct Case {
        const char* name;
        std::vector<int> intervalsUs;
        // Inclusive bounds on the reported delay, because real time passes between addTimer and
        // the pass.
        int low;
        int high;
    };
    // With 5000000 and 2000000 the second timer decides, and the lower bound grants a slow machine
    // 1000000 microseconds before the pass. The huge interval must come back below INT_MAX and
    // must not wrap to a negative delay.
    const Case cases[] = {
        {"none", {}, KaCoreApplication::kNoTimerDelay, KaCoreApplication::kNoTimerDelay},
        {"nearest of two", {5000000, 2000000}, 1000000, 2000000},
        {"huge", {INT_MAX}, INT_MAX - 1000000, INT_MAX - 1},
        {"zero is due now", {0}, 0, 0},
        {"negative is due now", {-50}, 0, 0},
    };
    for (const Case& c : cases) {
        KaCoreApplication app;
        for (int interval : c.intervalsUs)
            app.addTimer([] {}, interval, false, KaFiberLane::Normal);
        const int delay = app.processTimers();
        EXPECT_GE(delay, c.low) << c.name;
        EXPECT_LE(delay, c.high) << c.name;
    }
}

TEST(KaLoopTimerTest, ZeroIntervalIsDueAtEveryPassAndKeepsTheLoopBusy) {
    KaCoreApplication app;
    int fired = 0;
    app.addTimer([&] { ++fired; }, 0, false, KaFiberLane::Normal);
    // A turn reports 0 whether it ran the callback or only found the timer due again, so a caller
    // that sleeps for the returned delay does not sleep here.
    for (int turn = 0; turn < 10; ++turn)
        EXPECT_EQ(app.processEvent(false), 0);
    EXPECT_GE(fired, 4); // a pass posts, a later turn runs it; pending blocks re-posting meanwhile
}

TEST(KaLoopTimerTest, SingleShotRunsOnceAndLeavesTheTable) {
    KaCoreApplication app;
    int fired = 0;
    app.addTimer([&] { ++fired; }, 0, true, KaFiberLane::Urgent);
    EXPECT_EQ(runUntilIdle(app), -1);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(app.timerCount(), 0);
}

TEST(KaLoopTimerTest, RemovingAQueuedRepeatingTimerSuppressesItsCallback) {
    KaCoreApplication app;
    // The callback holds a copy of this pointer, so the use count falls back to 1 only when the
    // callback object itself has been destroyed.
    auto token = std::make_shared<int>(0);
    int fired = 0;
    const int id = app.addTimer([&fired, token] { ++fired; }, 0, false, KaFiberLane::Normal);
    app.processTimers(); // posts the dispatch
    EXPECT_TRUE(app.fiberPool().hasWork());
    // The dispatch is already queued at this point. It still runs, but it must find its timer
    // removed and skip the callback.
    app.removeTimer(id);
    runUntilIdle(app);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(token.use_count(), 1); // the record went with its last dispatch
}

TEST(KaLoopTimerTest, RemovingASingleShotAlreadyTakenDoesNotStopIt) {
    KaCoreApplication app;
    int fired = 0;
    const int id = app.addTimer([&] { ++fired; }, 0, true, KaFiberLane::Normal);
    // The pass takes a due single shot out of the table as it posts it, so the removal below no
    // longer finds the id and the callback runs. A repeating timer differs: it stays registered
    // while its dispatch waits.
    app.processTimers();
    app.removeTimer(id);
    runUntilIdle(app);
    EXPECT_EQ(fired, 1);
}

TEST(KaLoopTimerTest, RemovalInsideItsOwnCallbackKeepsTheCallbackAlive) {
    KaCoreApplication app;
    // Captured by reference, because addTimer returns the id only after the callback has been
    // built.
    int id = -1;
    int fired = 0;
    std::string seen;
    // The captured text lives in the callback object: touching it after the
    // removal is a use-after-free unless the record outlives the call.
    id = app.addTimer(
        [&app, &id, &fired, &seen, text = std::string(200, 'x')] {
            ++fired;
            app.removeTimer(id);
            seen = text;
        },
        0, false, KaFiberLane::Normal);
    // Ten turns give a timer that survived its removal the chance to fire again, which the count
    // of 1 then rules out.
    for (int turn = 0; turn < 10; ++turn)
        app.processEvent(false);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(seen, std::string(200, 'x'));
    EXPECT_EQ(app.timerCount(), 0);
}

TEST(KaLoopTimerTest, RemovalWhileTheCallbacksFiberIsParked) {
    KaCoreApplication app;
    const int yieldId = KaCoreApplication::generateYieldId();
    int fired = 0;
    std::string seen;
    const int id = app.addTimer(
        [&, text = std::string(100, 'y')] {
            ++fired;
            KaFiberPool::yieldCurrent(yieldId);
            seen = text;
        },
        0, false, KaFiberLane::Normal);
    app.processEvent(false); // posts and runs: the callback parks
    ASSERT_EQ(fired, 1);
    // The callback is halfway through, suspended inside yieldCurrent. Its captured text must
    // outlive the removal, since the resumed fiber still copies it into seen.
    app.removeTimer(id);
    ASSERT_TRUE(app.fiberPool().unYield(yieldId, KaFiberLane::Urgent));
    runUntilIdle(app);
    EXPECT_EQ(seen, std::string(100, 'y'));
    EXPECT_EQ(fired, 1);
}

TEST(KaLoopTimerTest, RejectedDispatchIsRetriedAtALaterPass) {
    KaCoreApplication app;
    LogCapture log;
    // These events use up the pool's room, so the two dispatches posted by the timer pass below
    // are refused.
    for (int i = 0; i < 500; ++i)
        app.postEvent([] {});
    int repeating = 0;
    int single = 0;
    app.addTimer([&] { ++repeating; }, 0, false, KaFiberLane::Normal);
    app.addTimer([&] { ++single; }, 0, true, KaFiberLane::Normal);
    app.processTimers(); // both refused: the pool is full
    EXPECT_EQ(app.fiberPool().statistics().rejected, 2u);
    // One burst, told once.
    EXPECT_EQ(log.count("KaFiberPool saturated; rejecting posted event on lane=2"), 1);
    EXPECT_EQ(app.timerCount(), 2); // the single shot is back in the table
    // A turn runs one unit of work, so about 500 turns drain the filler events and the remaining
    // 100 leave room for the retried dispatches.
    for (int turn = 0; turn < 600 && (repeating == 0 || single == 0); ++turn)
        app.processEvent(false);
    // The repeating timer may fire more than once before the single shot gets its turn, so only
    // the single shot has an exact count.
    EXPECT_GE(repeating, 1);
    EXPECT_EQ(single, 1);
}

TEST(KaLoopTimerTest, CallbacksRunOnTheirLaneAndThrowingOnesAreContained) {
    KaCoreApplication app;
    LogCapture log;
    std::vector<std::string> order;
    // Posted before the timers exist, yet expected last: the timers' dispatches go to the Urgent
    // lane, which is served ahead of Slow.
    app.postEventOnLane([&] { order.push_back("task"); }, KaFiberLane::Slow);
    app.addTimer([&] { order.push_back("timer"); }, 0, true, KaFiberLane::Urgent);
    app.addTimer([] { throw std::runtime_error("timer failed"); }, 0, true, KaFiberLane::Urgent);
    app.addTimer(KaCoreApplication::Task(), 0, true, KaFiberLane::Urgent); // empty callback
    runUntilIdle(app);
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "task"}));
    EXPECT_TRUE(log.contains("Unhandled exception in fiber callback: timer failed"));
    EXPECT_TRUE(log.contains("Unhandled exception in fiber callback: bad_function_call"));
    EXPECT_EQ(app.timerCount(), 0);
}

TEST(KaLoopTimerTest, AddingAndRemovingFromAnotherThreadWakesTheLoop) {
    runtime_test::LoopThread loop;
    KaCoreApplication* app = loop.application();
    ASSERT_NE(app, nullptr);
    // Atomic because the callback increments it on the loop's thread while the test polls it here.
    std::atomic<int> fired{0};
    const int id = app->addTimer([&] { ++fired; }, 1000, false, KaFiberLane::Normal);
    EXPECT_TRUE(runtime_test::waitUntil([&] { return fired.load() >= 3; }));
    app->removeTimer(id);
    // Once the removal is seen no further callback starts; let a turn pass and compare.
    std::atomic<bool> turned{false};
    app->postEvent([&] { turned = true; });
    ASSERT_TRUE(runtime_test::waitUntil([&] { return turned.load(); }));
    // Read only after a posted event has run, so that a callback already under way at the removal
    // is part of the baseline.
    const int after = fired.load();
    std::atomic<bool> turnedAgain{false};
    // 20000 microseconds is twenty intervals of the removed timer, so if it were still alive the
    // count would have moved by the time this one fires.
    app->addTimer([&] { turnedAgain = true; }, 20000, true, KaFiberLane::Normal);
    ASSERT_TRUE(runtime_test::waitUntil([&] { return turnedAgain.load(); }));
    EXPECT_EQ(fired.load(), after);
}
