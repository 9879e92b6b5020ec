/*
 * Checks KaTimer against the loop timer that stands behind it. start() registers a timer with the
 * loop of the thread that owns the KaTimer, stop() or destruction removes it, and the loop's
 * timerCount() shows whether the two agree. Most tests turn the loop by hand with processEvent()
 * or the pump helpers instead of exec(), so a KaCoreApplication must exist before a timer starts.
 * The later tests start, stop and destroy timers from a thread other than the owner, where the
 * change has to reach the owner's loop and no other.
 */
#include "core/runtime/KaTimer.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaThread.h"

#include "RuntimeTestSupport.h"
#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>

namespace {

using kalyx::test::pumpIdle;
using kalyx::test::pumpUntil;
using kalyx::test::waitUntil;
using kalyx::test::WorkerThread;

// Call this only after a KaCoreApplication exists on the thread: without a loop to adopt,
// currentThread() may give null, which is dereferenced here.
std::size_t attachedToThisThread() {
    return ka::atomic::Thread::currentThread()->attachedObjects().size();
}

TEST(KaTimerTest, StartStoresTheIntervalInMicroseconds) {
    struct Case {
        int ms;
        std::int64_t storedUs;
    };
    // Milliseconds are multiplied by 1000, so 250 becomes 250000, while zero and negative values
    // are raised to 1 microsecond. INT_MAX gives 2147483647000, which fits only because the
    // product is taken in 64 bits.
    const Case cases[] = {
        {250, 250000}, {1, 1000}, {0, 1}, {-40, 1}, {INT_MIN, 1}, {INT_MAX, std::int64_t{INT_MAX} * 1000},
    };
    KaCoreApplication app;
    for (const Case& c : cases) {
        KaTimer timer;
        EXPECT_EQ(timer.intervalUs(), 1000000) << "default interval";
        EXPECT_FALSE(timer.isActive());
        EXPECT_EQ(timer.timerId(), -1);
        timer.start(c.ms);
        EXPECT_EQ(timer.intervalUs(), c.storedUs) << c.ms;
        EXPECT_TRUE(timer.isActive()) << c.ms;
        EXPECT_GE(timer.timerId(), 0) << c.ms;
        timer.stop();
        EXPECT_FALSE(timer.isActive());
        EXPECT_EQ(timer.timerId(), -1);
        EXPECT_EQ(app.timerCount(), 0) << c.ms;
    }
}

TEST(KaTimerTest, StartOnAnActiveTimerKeepsIntervalAndPhase) {
    KaCoreApplication app;
    KaTimer timer(nullptr, 5000);
    timer.start();
    const int id = timer.timerId();
    const auto phase = timer.lastFireTime();
    // Ignored because the timer is active: had it been applied, the interval would read 250000 and
    // the phase would have moved.
    timer.start(250);
    timer.start();
    EXPECT_EQ(timer.intervalUs(), 5000000);
    EXPECT_EQ(timer.timerId(), id);
    EXPECT_EQ(timer.lastFireTime(), phase);
    EXPECT_EQ(app.timerCount(), 1);
}

TEST(KaTimerTest, TurnHintsFollowTheTimer) {
    KaCoreApplication app;
    EXPECT_EQ(app.processEvent(false), -1) << "nothing pending, no timer";
    KaTimer timer;
    int fired = 0;
    KaObject::connect(&timer, &KaTimer::timeout, [&] { ++fired; });
    timer.start(1000);
    // The hint is the number of microseconds until the next timer is due. It is at most 1000000
    // for a 1000 ms timer, and less by whatever time has passed since start().
    const int hint = app.processEvent(false);
    EXPECT_GT(hint, 0);
    EXPECT_LE(hint, 1000000);
    timer.stop();

    // Longer than the loop timer's range: stored whole, run at the longest interval.
    KaTimer slow;
    // 3000000 ms is 3000000000 microseconds, above INT_MAX (2147483647), so the stored interval
    // and the one the loop uses differ.
    slow.start(3000000);
    EXPECT_EQ(slow.intervalUs(), 3000000000LL);
    const int slowHint = app.processEvent(false);
    // The lower bound leaves about 147 seconds between start() and the turn, so a slow machine
    // does not fail the test.
    EXPECT_GT(slowHint, 2000000000);
    EXPECT_LE(slowHint, INT_MAX);
    slow.stop();

    timer.start(0); // 1 microsecond
    const auto started = timer.lastFireTime();
    // Spins until the 1 microsecond interval has surely passed, so the very next turn finds the
    // timer due.
    while (std::chrono::steady_clock::now() - started < std::chrono::microseconds(2)) {
    }
    EXPECT_EQ(app.processEvent(false), 0) << "the elapsed timer's callback was posted and run";
    EXPECT_EQ(fired, 1);
    EXPECT_GT(timer.lastFireTime(), started);
}

TEST(KaTimerTest, RepeatsUntilStoppedAndEmitsByNameToo) {
    KaCoreApplication app;
    KaTimer timer;
    int byKey = 0;
    int byName = 0;
    KaObject::connect(&timer, &KaTimer::timeout, [&] { ++byKey; });
    KaObject::connectByName(&timer, "timeout", [&] { ++byName; });
    timer.start(1);
    ASSERT_TRUE(pumpUntil(app, [&] { return byKey >= 3; }));
    timer.stop();
    // Drains callbacks the last tick may have left queued, so the count taken next is final.
    pumpIdle(app);
    const int stoppedAt = byKey;
    EXPECT_EQ(app.processEvent(false), -1);
    EXPECT_EQ(byKey, stoppedAt);
    EXPECT_EQ(byName, byKey);
}

TEST(KaTimerTest, FiredSingleShotStaysActiveUntilStopped) {
    KaCoreApplication app;
    KaTimer timer;
    timer.setSingleShot(true);
    int fired = 0;
    KaObject::connect(&timer, &KaTimer::timeout, [&] { ++fired; });
    timer.start(1);
    ASSERT_TRUE(pumpUntil(app, [&] { return fired == 1; }));
    pumpIdle(app);
    // Firing does not clear the active state, and start() does nothing on an active timer. That is
    // why the second shot below needs stop() first.
    EXPECT_TRUE(timer.isActive());
    timer.start(1); // no effect without stop
    // -1 means that no loop timer is armed, although isActive() still says true.
    EXPECT_EQ(app.processEvent(false), -1);
    EXPECT_EQ(fired, 1);
    timer.stop();
    timer.start(1);
    ASSERT_TRUE(pumpUntil(app, [&] { return fired == 2; }));
}

TEST(KaTimerTest, SingleShotRunsOnceAndDeletesItsTimer) {
    KaCoreApplication app;
    const std::size_t before = attachedToThisThread();
    int ran = 0;
    KaTimer::singleShot(0, [&] { ++ran; });
    KaTimer::singleShot(-5, {}); // the empty callback fails, the timer still goes
    // Both timers already count as attached objects before any turn has run, so the return to the
    // old count later proves that both were deleted.
    EXPECT_EQ(attachedToThisThread(), before + 2);
    // Must be in place before pumping, because the empty callback's failure is logged during those
    // turns.
    runtime_test::LogCapture log;
    ASSERT_TRUE(pumpUntil(app, [&] { return ran == 1 && attachedToThisThread() == before; }));
    pumpIdle(app);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(app.timerCount(), 0);
    EXPECT_TRUE(log.contains("Unhandled exception in fiber callback"));
}

TEST(KaTimerTest, ATimerMayDeleteItselfInItsTimeout) {
    KaCoreApplication app;
    auto* timer = new KaTimer();
    bool deleted = false;
    KaObject::connect(timer, &KaTimer::timeout, [&] {
        delete timer;
        deleted = true;
    });
    timer->start(1);
    ASSERT_TRUE(pumpUntil(app, [&] { return deleted; }));
    // Runs whatever turns remain after the delete, where a late use of the destroyed timer would
    // show.
    pumpIdle(app);
    EXPECT_EQ(app.timerCount(), 0);
}

TEST(KaTimerTest, StartAndStopFromAnotherThreadTakeEffectOnTheOwner) {
    WorkerThread worker("timer-owner");
    ASSERT_TRUE(worker.started());
    std::atomic<int> fired{0};
    std::atomic<bool> onOwner{true};
    // Created on the worker, which makes the worker its owner; the pointer is then used from the
    // test thread.
    KaTimer* timer = worker.run([&] {
        auto* made = new KaTimer();
        KaObject::connect(made, &KaTimer::timeout, [&] {
            ++fired;
            // Once false it stays false, so a single timeout on the wrong thread is not hidden by
            // later ones.
            onOwner = onOwner && std::this_thread::get_id() == worker.nativeId();
        });
        return made;
    });
    timer->start(1);
    ASSERT_TRUE(waitUntil([&] { return fired.load() >= 2; }));
    EXPECT_TRUE(onOwner.load());
    EXPECT_EQ(worker.run([] { return KaCoreApplication::instance(false)->timerCount(); }), 1);

    timer->stop();
    // stop() from another thread takes effect only when the owner handles it, hence the wait
    // instead of a direct check.
    ASSERT_TRUE(waitUntil([&] { return !timer->isActive(); }));
    EXPECT_EQ(worker.run([] { return KaCoreApplication::instance(false)->timerCount(); }), 0);
    const int stoppedAt = fired.load();
    // An empty round trip through the worker, giving a callback still queued there the chance to
    // run and change the count.
    worker.run([] {});
    EXPECT_EQ(fired.load(), stoppedAt);
    worker.run([timer] { delete timer; });
}

TEST(KaTimerTest, DestroyedOnAnotherThreadRemovesItsLoopTimerFromTheOwner) {
    WorkerThread worker("timer-owner");
    ASSERT_TRUE(worker.started());
    KaCoreApplication app; // the destroying thread's own loop is left alone
    // Gets id 0 in this loop, just as the KaTimer does in the worker's. If destruction removed the
    // id from the calling thread's loop, this timer would vanish and the last check would see 0.
    const int ownTimer = app.addTimer([] {}, 1000000, false, KaFiberLane::Normal);
    KaTimer* timer = worker.run([] {
        auto* made = new KaTimer(nullptr, 60000);
        made->start();
        return made;
    });
    const int ownerId = timer->timerId();
    EXPECT_EQ(ownerId, 0) << "the owner's first timer, like ours";
    EXPECT_EQ(ownTimer, 0);
    delete timer;
    EXPECT_EQ(worker.run([] { return KaCoreApplication::instance(false)->timerCount(); }), 0);
    EXPECT_EQ(app.timerCount(), 1);
}

// A stop posted to the owner may still be queued, or running, when another thread destroys
// the timer (a widget torn down off its timer's thread): the posted stop must never act on a
// timer part way through destruction.
TEST(KaTimerTest, StopPostedJustBeforeDestructionOnAnotherThreadIsHarmless) {
    WorkerThread worker("timer-owner");
    ASSERT_TRUE(worker.started());
    // Many rounds, because whether the posted stop is queued, running or done when the delete
    // comes depends on scheduling.
    for (int round = 0; round < 200; ++round) {
        KaTimer* timer = worker.run([] {
            auto* made = new KaTimer(nullptr, 60000);
            made->start();
            return made;
        });
        timer->stop();
        delete timer;
    }
    EXPECT_EQ(worker.run([] { return KaCoreApplication::instance(false)->timerCount(); }), 0);
}

TEST(KaTimerTest, StopAfterItsLoopIsGoneLeavesTheNextLoopAlone) {
    auto first = std::make_unique<KaCoreApplication>();
    KaTimer timer;
    timer.start(1000);
    EXPECT_EQ(timer.timerId(), 0);
    // The loop goes while the timer still counts as active and holds id 0, so that id now refers
    // to nothing.
    first.reset();
    KaCoreApplication second;
    EXPECT_EQ(second.addTimer([] {}, 1000000, false, KaFiberLane::Normal), 0) << "the same id in another loop";
    // Has to clear the timer's own state without cancelling id 0 in the second loop, which belongs
    // to someone else.
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(second.timerCount(), 1);
}

TEST(KaTimerTest, ClassIdentity) {
    KaCoreApplication app;
    KaTimer timer;
    EXPECT_EQ(timer.className(), "KaTimer");
    // The hierarchy is listed from the class itself up to its base.
    EXPECT_EQ(timer.classHierarchy(), (KaList<KaString>{"KaTimer", "KaObject"}));
}

} // namespace
