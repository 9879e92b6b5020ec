#include "core/runtime/KaFiberPool.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaPostRefusalLog.h"
#include "core/runtime/linux_fiber.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using runtime_test::LogCapture;

namespace {

KaFiberLane lane(int value) {
    return static_cast<KaFiberLane>(value);
}

// Posts `count` tasks on a lane that record the lane they ran for.
void postRecorders(KaCoreApplication& app, int laneValue, int count, std::vector<int>& order) {
    for (int i = 0; i < count; ++i)
        app.postEventOnLane([&order, laneValue] { order.push_back(laneValue); }, lane(laneValue));
}

std::vector<int> dispatch(KaCoreApplication& app, std::vector<int>& order, int count) {
    order.clear();
    for (int i = 0; i < count; ++i)
        app.fiberPool().runNextWorkItem();
    return order;
}

std::vector<int> repeat(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> sequence;
    for (const auto& [laneValue, times] : runs)
        sequence.insert(sequence.end(), times, laneValue);
    return sequence;
}

} // namespace

struct LaneOrderCase {
    const char* name;
    std::vector<int> lanesWithWork;
    std::vector<int> expected;
};

class KaFiberPoolLaneOrderTest : public testing::TestWithParam<LaneOrderCase> {};

TEST_P(KaFiberPoolLaneOrderTest, ServesLanesByCredits) {
    KaCoreApplication app;
    std::vector<int> order;
    for (int laneValue : GetParam().lanesWithWork)
        postRecorders(app, laneValue, 40, order);
    EXPECT_EQ(dispatch(app, order, static_cast<int>(GetParam().expected.size())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KaFiberPoolLaneOrderTest,
    testing::Values(LaneOrderCase{"AllThree", {3, 2, 1}, repeat({{1, 8}, {2, 4}, {3, 1}, {1, 8}, {2, 4}, {3, 1}})},
                    LaneOrderCase{"TwoAndThree", {3, 2}, repeat({{2, 4}, {3, 1}, {2, 4}, {3, 1}})},
                    LaneOrderCase{"OnlyThree", {3}, repeat({{3, 5}})},
                    LaneOrderCase{"LaneZeroFirst", {1, 2, 3, 0}, repeat({{0, 40}, {1, 8}, {2, 4}, {3, 1}})}),
    [](const testing::TestParamInfo<LaneOrderCase>& info) { return info.param.name; });

TEST(KaFiberPoolTest, IdleDispatchKeepsCreditsUnlessAllWereUsedUp) {
    KaCoreApplication app;
    std::vector<int> order;
    postRecorders(app, 1, 3, order);
    EXPECT_EQ(dispatch(app, order, 3), repeat({{1, 3}})); // credits now 5, 4, 1
    EXPECT_FALSE(app.fiberPool().runNextWorkItem());
    postRecorders(app, 1, 20, order);
    postRecorders(app, 2, 20, order);
    postRecorders(app, 3, 20, order);
    EXPECT_EQ(dispatch(app, order, 10), repeat({{1, 5}, {2, 4}, {3, 1}}));
}

TEST(KaFiberPoolTest, ResumableFiberGoesBeforeQueuedTaskAndHasWorkCountsIt) {
    KaCoreApplication app;
    std::vector<std::string> order;
    const int id = KaCoreApplication::generateYieldId();
    app.postEvent([&] {
        order.push_back("parked");
        KaFiberPool::yieldCurrent(id);
        order.push_back("resumed");
    });
    ASSERT_TRUE(app.fiberPool().runNextWorkItem());
    EXPECT_FALSE(app.fiberPool().hasWork());
    EXPECT_EQ(app.fiberPool().statistics().parkedFibers, 1);

    app.postEvent([&] { order.push_back("task"); });
    ASSERT_TRUE(app.fiberPool().unYield(id, KaFiberLane::Normal));
    EXPECT_FALSE(app.fiberPool().unYield(id, KaFiberLane::Normal)); // a second wake finds nothing
    ASSERT_TRUE(app.fiberPool().runNextWorkItem());
    ASSERT_TRUE(app.fiberPool().runNextWorkItem());
    EXPECT_EQ(order, (std::vector<std::string>{"parked", "resumed", "task"}));

    // Resumable alone is work.
    app.postEvent([&] { KaFiberPool::yieldCurrent(id); });
    ASSERT_TRUE(app.fiberPool().runNextWorkItem());
    EXPECT_FALSE(app.fiberPool().hasWork());
    ASSERT_TRUE(app.fiberPool().unYield(id, lane(7))); // any other value is lane 3
    EXPECT_TRUE(app.fiberPool().hasWork());
    EXPECT_TRUE(app.fiberPool().hasWorkOnLane(KaFiberLane::Slow));
    EXPECT_EQ(app.fiberPool().statistics().laneDepth[3], 1);
    EXPECT_TRUE(app.fiberPool().runNextWorkItem());
}

TEST(KaFiberPoolTest, UnknownYieldIdAndCallsOutsideAFiberChangeNothing) {
    KaCoreApplication app;
    EXPECT_FALSE(app.fiberPool().unYield(-987654, KaFiberLane::Urgent));
    KaFiberPool::yieldCurrent(-5); // the main fiber is not a pool fiber: returns at once
    EXPECT_EQ(app.fiberPool().statistics().parkedFibers, 0);
    EXPECT_FALSE(app.fiberPool().isInPoolFiber());
}

TEST(KaFiberPoolTest, ThrowingTasksAreLoggedAndTheirFiberIsReused) {
    KaCoreApplication app;
    LogCapture log;
    app.postEvent([] { throw std::runtime_error("boom"); });
    app.postEvent([] { throw 42; });
    app.postEvent(KaCoreApplication::Task()); // empty: its call throws bad_function_call
    bool ran = false;
    app.postEvent([&] { ran = true; });
    runtime_test::runUntilIdle(app);

    EXPECT_TRUE(log.contains("Unhandled exception in fiber callback: boom"));
    EXPECT_TRUE(log.contains("Unhandled unknown exception in fiber callback"));
    EXPECT_TRUE(log.contains("Unhandled exception in fiber callback: bad_function_call"));
    EXPECT_TRUE(ran);
    const KaFiberPool::Statistics figures = app.fiberPool().statistics();
    EXPECT_EQ(figures.completed, 4u);
    EXPECT_EQ(figures.runningFibers, 0);
    EXPECT_EQ(figures.idleFibers, KaCoreApplication::kMaxFibers);
    // Idle fibers are reused first in, first out: 500 fresh ones come before a reused one.
    for (int i = 0; i < KaCoreApplication::kMaxFibers; ++i)
        app.postEvent([] {});
    runtime_test::runUntilIdle(app);
    EXPECT_EQ(app.fiberPool().statistics().reused, 4u);
}

TEST(KaFiberPoolTest, SaturationRefusesPostsAtTheLimitsWithTheLaneAsGiven) {
    // The lane of a burst's first refusal is named as given.
    for (const int laneValue : {2, 3, 7, -1}) {
        KaCoreApplication fresh;
        LogCapture freshLog;
        for (int i = 0; i < 500; ++i)
            ASSERT_TRUE(fresh.postEventOnLaneImpl_([] {}, KaFiberLane::Normal, true));
        EXPECT_FALSE(fresh.postEventOnLaneImpl_([] {}, lane(laneValue), true)) << laneValue;
        EXPECT_TRUE(freshLog.contains(
            "KaFiberPool saturated; rejecting posted event on lane=" + std::to_string(laneValue) + ";"))
            << laneValue;
    }

    KaCoreApplication app;
    LogCapture log;
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(app.postEventOnLaneImpl_([] {}, KaFiberLane::Normal, true));
    for (const int laneValue : {2, 3, 7, -1})
        EXPECT_FALSE(app.postEventOnLaneImpl_([] {}, lane(laneValue), true)) << laneValue;
    // Lanes 0 and 1 have 16 more.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(app.postEventOnLaneImpl_([] {}, lane(i % 2), true)) << i;
    EXPECT_FALSE(app.postEventOnLaneImpl_([] {}, KaFiberLane::Interactive, true));
    EXPECT_EQ(app.fiberPool().statistics().rejected, 5u);
    // One burst: its first refusal is told, the others are counted.
    EXPECT_EQ(log.count("KaFiberPool saturated"), 1);
    EXPECT_TRUE(log.contains("rejecting posted event on lane=2;"));

    // Refused tasks are destroyed, not kept.
    auto token = std::make_shared<int>(0);
    app.postEventOnLane([token] {}, KaFiberLane::Normal);
    EXPECT_EQ(token.use_count(), 1);
}

// A flood against a full pool: a million refusals a minute were a million log lines. A
// burst is told when it starts and, once posts go through again after a quiet while,
// with its count; posts the pool may not refuse go through all along.
TEST(KaFiberPoolTest, AFloodOfRefusalsIsLoggedOncePerBurstWithItsCount) {
    KaCoreApplication app;
    LogCapture log;
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(app.postEventOnLaneImpl_([] {}, KaFiberLane::Normal, true));
    int essentialRan = 0;
    for (int i = 0; i < 20000; ++i) {
        EXPECT_FALSE(app.postEventOnLaneImpl_([] {}, KaFiberLane::Normal, true));
        if (i % 1000 == 0) {
            EXPECT_TRUE(app.postEssentialEvent([&] { ++essentialRan; }));
        }
    }
    EXPECT_EQ(app.fiberPool().statistics().rejected, 20000u);
    EXPECT_EQ(log.count("KaFiberPool"), 1) << log.lines().size();
    runtime_test::runUntilIdle(app);
    EXPECT_EQ(essentialRan, 20);
    // Accepted straight after the burst: it is not over yet.
    app.postEvent([] {});
    EXPECT_EQ(log.count("KaFiberPool"), 1);
}

TEST(KaPostRefusalLogTest, ABurstIsToldAtItsStartWhileItLastsAndAtItsEndWithItsCount) {
    KaPostRefusalLog burst;
    EXPECT_FALSE(burst.burstOpen());
    EXPECT_EQ(burst.accepted(0), "");
    EXPECT_EQ(burst.refused(2, 1000),
              "KaFiberPool saturated; rejecting posted event on lane=2; further rejections of this burst are counted");
    EXPECT_TRUE(burst.burstOpen());
    for (int i = 1; i < 100; ++i)
        EXPECT_EQ(burst.refused(0, 1000 + i), "") << i;
    // Accepted posts in between do not end it: the pool is still at its limit.
    EXPECT_EQ(burst.accepted(1100 + KaPostRefusalLog::kQuietMs - 2), "");
    // A burst that goes on says its count now and then.
    EXPECT_EQ(burst.refused(2, 1000 + KaPostRefusalLog::kReportEveryMs),
              "KaFiberPool still saturated; 100 posted events rejected in the last 10000 ms");
    EXPECT_EQ(burst.refused(2, 1001 + KaPostRefusalLog::kReportEveryMs), "");
    const std::int64_t last = 1001 + KaPostRefusalLog::kReportEveryMs;
    EXPECT_EQ(burst.accepted(last + KaPostRefusalLog::kQuietMs - 1), "");
    EXPECT_EQ(burst.accepted(last + KaPostRefusalLog::kQuietMs),
              "KaFiberPool accepts posted events again; 102 rejected in a burst of 10001 ms");
    EXPECT_FALSE(burst.burstOpen());
    EXPECT_EQ(burst.accepted(last + 2 * KaPostRefusalLog::kQuietMs), "");
    // The next burst starts anew.
    EXPECT_NE(burst.refused(1, last + 5000), "");
    EXPECT_EQ(burst.accepted(last + 5000 + KaPostRefusalLog::kQuietMs),
              "KaFiberPool accepts posted events again; 1 rejected in a burst of 0 ms");
}

// Posts race each other and the loop's own dispatch: the limit must hold exactly,
// every accepted task must run once and every refusal must be counted.
TEST(KaFiberPoolTest, ConcurrentPostsMeetTheLimitExactlyAndLoseNothing) {
    std::atomic<KaCoreApplication*> loop{nullptr};
    std::atomic<bool> gateRunning{false};
    std::atomic<bool> releaseGate{false};
    std::atomic<int> ran{0};
    LogCapture log; // the refusals' warnings stay out of the test output
    std::thread owner([&] {
        KaCoreApplication app;
        // The gate holds one busy slot and keeps the loop from taking any task.
        app.postEvent([&] {
            gateRunning = true;
            while (!releaseGate.load())
                std::this_thread::yield();
        });
        loop = &app;
        app.exec(0);
    });
    EXPECT_TRUE(runtime_test::waitUntil([&] { return gateRunning.load() && loop.load() != nullptr; }));
    KaCoreApplication* app = loop.load();

    constexpr int kPosters = 4;
    constexpr int kPerPoster = 300;
    std::atomic<int> accepted{0};
    const auto postFrom = [&](KaFiberLane laneGiven, int count) {
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, laneGiven, count] {
                for (int i = 0; i < count; ++i)
                    if (app->postEventOnLaneImpl_([&ran] { ran.fetch_add(1); }, laneGiven, true))
                        accepted.fetch_add(1);
            });
        for (std::thread& poster : posters)
            poster.join();
    };
    postFrom(KaFiberLane::Normal, kPerPoster);
    EXPECT_EQ(accepted.load(), 499); // the gate's slot plus 499 queued
    postFrom(KaFiberLane::Urgent, 10);
    EXPECT_EQ(accepted.load(), 499 + 16); // the reserve of lanes 0 and 1

    const KaFiberPool::Statistics held = app->fiberPool().statistics();
    EXPECT_EQ(held.rejected, static_cast<std::uint64_t>(kPosters * (kPerPoster + 10) - 499 - 16));
    EXPECT_EQ(held.highWater[2], 499);
    EXPECT_EQ(held.highWater[0], 16);

    releaseGate = true;
    EXPECT_TRUE(runtime_test::waitUntil([&] { return ran.load() == 499 + 16; }));
    app->postEventOnLane([app] { app->quit(); }, KaFiberLane::Urgent);
    owner.join();
    EXPECT_EQ(ran.load(), 499 + 16);
}

// The loop takes posted tasks over in batches while posts keep arriving: each
// poster's tasks still run in the order it posted them, and none is lost.
TEST(KaFiberPoolTest, PostsArrivingWhileTheLoopRunsKeepTheirOrder) {
    std::atomic<KaCoreApplication*> loop{nullptr};
    std::thread owner([&] {
        KaCoreApplication app;
        loop = &app;
        app.exec(0);
    });
    EXPECT_TRUE(runtime_test::waitUntil([&] { return loop.load() != nullptr; }));
    KaCoreApplication* app = loop.load();

    constexpr int kPosters = 3;
    constexpr int kPerPoster = 1000;              // together several times what the pool holds at once
    std::vector<std::vector<int>> seen(kPosters); // written on the loop thread only
    std::atomic<int> ran{0};
    LogCapture log; // refusals of a full pool are retried
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i)
                while (!app->postEventOnLaneImpl_(
                    [&, p, i] {
                        seen[p].push_back(i);
                        ran.fetch_add(1);
                    },
                    p == 0 ? KaFiberLane::Normal : KaFiberLane::Slow, true))
                    std::this_thread::yield();
        });
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_TRUE(runtime_test::waitUntil([&] { return ran.load() == kPosters * kPerPoster; }));
    app->postEventOnLane([app] { app->quit(); }, KaFiberLane::Urgent);
    owner.join();
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kPerPoster)) << "poster " << p;
        for (int i = 0; i < kPerPoster; ++i)
            ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
}

TEST(KaFiberPoolTest, LaneTwoAndThreeTasksNeverUseReserveSlots) {
    KaCoreApplication app;
    LogCapture log;
    bool slowRan = false;
    app.postEventOnLane([&] { slowRan = true; }, KaFiberLane::Slow);
    // 500 lane-0 tasks that park take every normal fiber before the lane-3 task.
    for (int i = 0; i < 500; ++i)
        app.postEventOnLane([] { KaFiberPool::yieldCurrent(KaCoreApplication::generateYieldId()); },
                            KaFiberLane::Urgent);
    runtime_test::runUntilIdle(app);
    EXPECT_FALSE(slowRan);
    EXPECT_TRUE(log.contains("Dropping queued fiber task because no dispatch slot is available."));
    EXPECT_EQ(app.fiberPool().statistics().reserveFibers, 0);

    bool interactiveRan = false;
    app.postEventOnLane([&] { interactiveRan = true; }, KaFiberLane::Interactive);
    runtime_test::runUntilIdle(app);
    EXPECT_TRUE(interactiveRan);
    const KaFiberPool::Statistics figures = app.fiberPool().statistics();
    EXPECT_EQ(figures.reserveFibers, 1);
    EXPECT_EQ(figures.parkedFibers, 500);
    EXPECT_EQ(figures.rejected, 1u);
}

namespace {

// Posts to its loop when destroyed, as captured state of real tasks may.
struct PostsWhenDestroyed {
    KaCoreApplication* app;
    int* destroyed;
    ~PostsWhenDestroyed() {
        ++*destroyed;
        app->postEvent([] {});
    }
};

} // namespace

TEST(KaFiberPoolTest, TasksAreDestroyedOutsideThePoolLock) {
    KaCoreApplication app;
    LogCapture log;
    int destroyed = 0;
    // Finished, dropped at shutdown: neither may deadlock on the pool's own mutex.
    app.postEvent([keep = std::make_shared<PostsWhenDestroyed>(&app, &destroyed)] {});
    ASSERT_TRUE(app.fiberPool().runNextWorkItem());
    EXPECT_EQ(destroyed, 1);
    app.postEvent([keep = std::make_shared<PostsWhenDestroyed>(&app, &destroyed)] {});
    app.fiberPool().shutdown();
    EXPECT_EQ(destroyed, 2);
    EXPECT_TRUE(log.contains("KaFiberPool saturated; rejecting posted event on lane=2")); // posted after shutdown
}

TEST(KaFiberPoolTest, ShutdownFreesEveryFiberAndLaterPostsAreRefused) {
    KaCoreApplication app;
    LogCapture log;
    const int id = KaCoreApplication::generateYieldId();
    app.postEvent([id] { KaFiberPool::yieldCurrent(id); }); // parked when the pool goes
    app.postEvent([] {});
    ASSERT_TRUE(app.fiberPool().runNextWorkItem());
    EXPECT_EQ(app.fiberPool().statistics().normalFibers, 500);

    app.fiberPool().shutdown();
    const KaFiberPool::Statistics figures = app.fiberPool().statistics();
    EXPECT_EQ(figures.normalFibers, 0);
    EXPECT_EQ(figures.parkedFibers, 0);
    EXPECT_EQ(figures.laneDepth[2], 0);
    EXPECT_TRUE(app.fiberPool().isShutDown());

    EXPECT_FALSE(app.postEventOnLaneImpl_([] {}, KaFiberLane::Urgent, true));
    EXPECT_TRUE(log.contains("KaFiberPool saturated; rejecting posted event on lane=0"));
    EXPECT_FALSE(app.fiberPool().runNextWorkItem());
    EXPECT_EQ(app.fiberPool().statistics().normalFibers, 0); // nothing rebuilt
    EXPECT_FALSE(app.fiberPool().unYield(id, KaFiberLane::Urgent));
}

TEST(KaFiberPoolTest, HighWaterMarksFollowTheDeepestQueue) {
    KaCoreApplication app;
    for (int i = 0; i < 7; ++i)
        app.postEventOnLane([] {}, KaFiberLane::Interactive);
    app.postEventOnLane([] {}, lane(-3));
    runtime_test::runUntilIdle(app);
    const KaFiberPool::Statistics figures = app.fiberPool().statistics();
    EXPECT_EQ(figures.highWater[1], 7);
    EXPECT_EQ(figures.highWater[3], 1);
    EXPECT_EQ(figures.laneDepth[1], 0);
}

// Fibers are lent to slots as tasks start and taken back as they end: a parked task
// keeps its fiber, and its stack, while many other tasks run and end around it.
TEST(KaFiberPoolTest, ParkedTasksKeepTheirStacksWhileOtherTasksComeAndGo) {
    KaCoreApplication app;
    constexpr int kParked = 3;
    std::vector<int> ids;
    std::vector<long> seen(kParked, 0);
    for (int p = 0; p < kParked; ++p) {
        ids.push_back(KaCoreApplication::generateYieldId());
        app.postEvent([&seen, &ids, p] {
            // Lives on this fiber's stack across the park.
            volatile long marks[64];
            for (int i = 0; i < 64; ++i)
                marks[i] = 1000L * (p + 1) + i;
            KaFiberPool::yieldCurrent(ids[static_cast<std::size_t>(p)]);
            long sum = 0;
            for (int i = 0; i < 64; ++i)
                sum += marks[i];
            seen[static_cast<std::size_t>(p)] = sum;
        });
    }
    runtime_test::runUntilIdle(app);
    EXPECT_EQ(app.fiberPool().statistics().parkedFibers, kParked);
    int ran = 0;
    for (int i = 0; i < 2 * KaCoreApplication::kMaxFibers; ++i) {
        app.postEvent([&ran] {
            char scribble[4096];
            volatile char* bytes = scribble;
            for (int i = 0; i < 4096; ++i)
                bytes[i] = static_cast<char>(0x5a);
            ++ran;
        });
        runtime_test::runUntilIdle(app);
    }
    for (int p = kParked - 1; p >= 0; --p)
        ASSERT_TRUE(app.fiberPool().unYield(ids[static_cast<std::size_t>(p)], KaFiberLane::Normal));
    runtime_test::runUntilIdle(app);
    EXPECT_EQ(ran, 2 * KaCoreApplication::kMaxFibers);
    for (int p = 0; p < kParked; ++p)
        EXPECT_EQ(seen[static_cast<std::size_t>(p)], 64L * 1000L * (p + 1) + 64L * 63L / 2);
    const KaFiberPool::Statistics figures = app.fiberPool().statistics();
    EXPECT_EQ(figures.parkedFibers, 0);
    EXPECT_EQ(figures.runningFibers, 0);
    EXPECT_EQ(figures.completed, static_cast<std::uint64_t>(kParked + 2 * KaCoreApplication::kMaxFibers));
    EXPECT_EQ(figures.idleFibers, KaCoreApplication::kMaxFibers);
}
