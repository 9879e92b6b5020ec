/*
 * Exercises waits nested inside a running application: a posted task calls exec, its fiber parks,
 * and the test body goes on pumping the application around it. Ending the loop, by quit, exit, a
 * time limit or destruction, makes that fiber resumable. Code after exec then runs during later
 * pumping, so tests with a parked exec pump again before checking what it returned.
 */
#include "core/runtime/KaEventLoop.h"
#include "core/runtime/KaCoreApplication.h"

#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using kalyx::test::pumpIdle;
using kalyx::test::pumpUntil;
using kalyx::test::waitUntil;
using kalyx::test::WorkerThread;

TEST(KaEventLoopTest, ExecParksUntilQuitOrExitWithoutBlockingTheLoop) {
    struct Case {
        const char* name;
        std::function<void(KaEventLoop&)> end;
        int expected;
    };
    const Case cases[] = {
        {"quit", [](KaEventLoop& loop) { loop.quit(); }, 0},
        {"exit", [](KaEventLoop& loop) { loop.exit(7); }, 7},
        {"exit then quit",
         [](KaEventLoop& loop) {
             // The first call ends the run with -3; the quit after it finds the loop no longer
             // running and must not replace the code with 0.
             loop.exit(-3);
             loop.quit();
         },
         -3},
    };
    for (const Case& c : cases) {
        KaCoreApplication app;
        KaEventLoop loop;
        std::vector<std::string> order;
        // Differs from the expected codes 0, 7 and -3, so an exec that never returned cannot pass
        // for a match.
        int result = 100;
        // exec has to run inside a posted task, because only a pool fiber can park.
        app.postEvent([&] {
            order.push_back("exec");
            result = loop.exec();
            order.push_back("returned");
        });
        ASSERT_TRUE(pumpUntil(app, [&] { return loop.isRunning(); })) << c.name;
        EXPECT_NE(loop.yieldId(), 0);
        // This task can run only if the parked exec has given the thread back; "returned" must
        // still be absent afterwards.
        app.postEvent([&] { order.push_back("other work"); });
        pumpIdle(app);
        EXPECT_EQ(order, (std::vector<std::string>{"exec", "other work"})) << c.name;

        c.end(loop);
        EXPECT_FALSE(loop.isRunning());
        ASSERT_TRUE(pumpUntil(app, [&] { return order.size() == 3; })) << c.name;
        EXPECT_EQ(order.back(), "returned");
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(loop.exitCode(), c.expected) << c.name;
    }
}

TEST(KaEventLoopTest, ExecOnARunningLoopAndQuitWhenIdleChangeNothing) {
    KaCoreApplication app;
    KaEventLoop loop;
    // An early quit must not be remembered, or the exec below would end without waiting.
    loop.quit(); // before exec: nothing
    loop.quit();
    int resumed = 0;
    bool secondReturnedAtOnce = false;
    app.postEvent([&] {
        loop.exec();
        ++resumed;
    });
    ASSERT_TRUE(pumpUntil(app, [&] { return loop.isRunning(); }));
    const int firstId = loop.yieldId();
    app.postEvent([&] {
        loop.exec();
        // Stays false if the second exec parks, since this line would then not be reached before
        // the check.
        secondReturnedAtOnce = loop.isRunning();
    });
    pumpIdle(app);
    EXPECT_TRUE(secondReturnedAtOnce);
    // The first fiber is parked under this id, so a nested exec that replaced it would leave quit
    // waking the wrong one.
    EXPECT_EQ(loop.yieldId(), firstId);

    loop.quit();
    loop.quit(); // wakes once
    pumpIdle(app);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(app.fiberPool().statistics().parkedFibers, 0);

    // A later exec parks anew under a new id.
    app.postEvent([&] {
        loop.exec();
        ++resumed;
    });
    ASSERT_TRUE(pumpUntil(app, [&] { return loop.isRunning(); }));
    EXPECT_NE(loop.yieldId(), firstId);
    loop.quit();
    ASSERT_TRUE(pumpUntil(app, [&] { return resumed == 2; }));
}

TEST(KaEventLoopTest, DestroyingAParkedLoopResumesItOnceOnLaneZero) {
    KaCoreApplication app;
    auto* loop = new KaEventLoop();
    std::vector<std::string> order;
    app.postEvent([&] { order.push_back("exec " + std::to_string(loop->exec())); });
    ASSERT_TRUE(pumpUntil(app, [&] { return loop->isRunning(); }));
    app.postEvent([&] {
        // Queued before the delete, yet expected second: the fiber woken by the destruction must
        // overtake it.
        app.postEventOnLane([&] { order.push_back("lane 1"); }, KaFiberLane::Interactive);
        delete loop;
    });
    pumpIdle(app);
    EXPECT_EQ(order, (std::vector<std::string>{"exec 0", "lane 1"}));
}

TEST(KaEventLoopTest, ExecOutsideAPoolFiberReturnsAtOnce) {
    KaCoreApplication app;
    KaEventLoop loop;
    // The test body is not on a pool fiber, so there is nothing to park and exec gives 0 without
    // waiting.
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_TRUE(loop.isRunning()) << "stays running until quit";
    EXPECT_EQ(loop.exec(), 0);
    loop.quit();
    EXPECT_FALSE(loop.isRunning());
    EXPECT_EQ(app.fiberPool().statistics().parkedFibers, 0);
}

TEST(KaEventLoopTest, ATimeLimitQuitsTheLoop) {
    KaCoreApplication app;
    KaEventLoop loop;
    int result = -1;
    app.postEvent([&] { result = loop.exec(5); });
    ASSERT_TRUE(pumpUntil(app, [&] { return result == 0; }));
    EXPECT_FALSE(loop.isRunning());
    pumpIdle(app);
    EXPECT_EQ(app.timerCount(), 0);

    // Quit first: the limit's timer goes with the wait.
    bool returned = false;
    app.postEvent([&] {
        // The limit is far too long to expire here, so only quit can end this wait.
        loop.exec(60000);
        returned = true;
    });
    ASSERT_TRUE(pumpUntil(app, [&] { return loop.isRunning(); }));
    EXPECT_EQ(app.timerCount(), 1);
    loop.quit();
    ASSERT_TRUE(pumpUntil(app, [&] { return returned; }));
    EXPECT_EQ(app.timerCount(), 0);
}

// A quit from another thread may land between exec setting the running flag and its
// fiber parking; none of them may be lost.
TEST(KaEventLoopTest, QuitFromAnotherThreadNeverLeavesExecParked) {
    WorkerThread worker("waiter");
    ASSERT_TRUE(worker.started());
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        KaEventLoop loop;
        std::atomic<bool> returned{false};
        worker.get()->postTask([&] {
            loop.exec();
            returned = true;
        });
        // Spinning without a pause lands the quit as close as possible to the flag being set.
        while (!loop.isRunning()) {
        }
        loop.quit();
        // The task holds references to this round's loop and flag, so the round must not end
        // before exec has returned.
        ASSERT_TRUE(waitUntil([&] { return returned.load(); })) << "round " << round;
    }
    // Read on the worker thread, whose application ran the waits.
    EXPECT_EQ(worker.run([] { return KaCoreApplication::instance(false)->fiberPool().statistics().parkedFibers; }), 0);
}

TEST(KaEventLoopTest, ClassIdentity) {
    KaCoreApplication app;
    KaEventLoop loop;
    EXPECT_EQ(loop.className(), "KaEventLoop");
    EXPECT_EQ(loop.classHierarchy(), (KaList<KaString>{"KaEventLoop", "KaObject"}));
}

} // namespace
