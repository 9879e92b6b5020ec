/*
 * Checks what profiler and telemetry sessions see of a KaCoreApplication. Posted tasks and timer
 * callbacks run inside timing scopes, the fiber pool reports when a dispatch enters and exits, and
 * finished scopes become records in a ring that takeRecords empties. Running exec also publishes a
 * snapshot of the pool's state. Some cases drive a whole application, while others call the
 * session's scope and dispatch hooks directly. Sessions are listed per thread and, once attached,
 * by the service, so a session left behind would upset the counts of later cases.
 */
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaRuntimeProfilerService.h"
#include "core/runtime/KaRuntimeProfilerSession.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using runtime_test::runUntilIdle;

namespace {

// Works on a batch already taken, because takeRecords empties the ring and a test may want several
// kinds out of the same batch.
std::vector<KaRuntimeTimingRecord> recordsOfKind(const std::vector<KaRuntimeTimingRecord>& records,
                                                 KaRuntimeTimingKind kind) {
    std::vector<KaRuntimeTimingRecord> matching;
    for (const auto& record : records) {
        if (record.kind == kind)
            matching.push_back(record);
    }
    return matching;
}

// For tests that use a session without an application: attachProfilerSession enables a session
// itself, but here nobody else would. A ring of 64 has room for 63 records.
std::shared_ptr<KaRuntimeProfilerSession> enabledSession(std::size_t ringSize = 64) {
    auto session = std::make_shared<KaRuntimeProfilerSession>(ringSize);
    session->setEnabled(true);
    return session;
}

// Counts the calls an application makes on its telemetry session and keeps a copy of the latest
// snapshot, so the test can compare the calls with the passes it ran.
class CountingTelemetry : public KaRuntimeTelemetrySession {
public:
    void detachFromApplication() override { ++detached; }
    void bindToCurrentThread() override { ++bound; }
    void onIterationSnapshot(const KaRuntimeIterationSnapshot& snapshot) override {
        ++snapshots;
        last = snapshot;
    }
    int detached = 0;
    int bound = 0;
    int snapshots = 0;
    KaRuntimeIterationSnapshot last;
};

} // namespace

TEST(KaRuntimeProfilerTest, WithoutSessionsNothingIsBoundOrRecorded) {
    // Session lists belong to a thread, so a fresh one starts empty whatever earlier tests bound
    // on the main thread.
    std::thread([] {
        KaCoreApplication app;
        EXPECT_TRUE(app.autoRuntimeProfilerSessionsSnapshot_().empty());
        app.postEvent([] {});
        app.addTimer([] {}, 0, true, KaFiberLane::Normal);
        app.exec(-1);
        runUntilIdle(app);
        EXPECT_TRUE(KaRuntimeProfilerSession::currentThreadSessions().empty());
        EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSession(), nullptr);
    }).join();
}

TEST(KaRuntimeProfilerTest, AttachedSessionTimesPostedTasksTimersAndFiberResumes) {
    KaCoreApplication app;
    auto session = std::make_shared<KaRuntimeProfilerSession>(64);
    app.attachProfilerSession(session);
    EXPECT_TRUE(session->isEnabled());
    ASSERT_EQ(KaRuntimeProfilerService::sessions().size(), 1u);

    const int id = KaCoreApplication::generateYieldId();
    // The task suspends at once and leaves its scope open. No posted_event record can appear until
    // the fiber has been resumed and the task has returned.
    app.postEventOnLane([id] { KaFiberPool::yieldCurrent(id); }, KaFiberLane::Interactive);
    app.addTimer([] {}, 0, true, KaFiberLane::Slow);
    runUntilIdle(app);
    // Woken on a different lane from the one it was posted to. The resume record below carries
    // Urgent, while the posted_event record keeps Interactive.
    ASSERT_TRUE(app.fiberPool().unYield(id, KaFiberLane::Urgent));
    app.exec(-1); // runs the resumed fiber and publishes the iteration snapshot

    const auto records = session->takeRecords();
    const auto posted = recordsOfKind(records, KaRuntimeTimingKind::PostedEvent);
    // One record, although the task ran in two dispatches: the scope covers the task from start to
    // end, and the second dispatch shows up separately as a fiber_resume.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_STREQ(posted[0].label, "posted_event");
    EXPECT_EQ(posted[0].lane, KaFiberLane::Interactive);
    EXPECT_EQ(posted[0].threadHash, std::hash<std::thread::id>{}(std::this_thread::get_id()));
    const auto timers = recordsOfKind(records, KaRuntimeTimingKind::Timer);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_STREQ(timers[0].label, "timer");
    EXPECT_EQ(timers[0].lane, KaFiberLane::Slow);
    const auto resumes = recordsOfKind(records, KaRuntimeTimingKind::FiberResume);
    ASSERT_EQ(resumes.size(), 1u);
    EXPECT_STREQ(resumes[0].label, "fiber_resume");
    EXPECT_EQ(resumes[0].lane, KaFiberLane::Urgent);

    const KaRuntimeIterationSnapshot snapshot = session->latestSnapshot();
    // The posted task and the timer callback. Resuming the parked fiber completes the first of
    // them and does not count as a third.
    EXPECT_EQ(snapshot.completed, 2u);
    EXPECT_EQ(snapshot.normalFibers, 500);
    EXPECT_EQ(snapshot.highWater[1], 1);

    // Detaching disables the session and takes the pool's observer away.
    app.detachAllProfilerSessions();
    EXPECT_FALSE(session->isEnabled());
    EXPECT_TRUE(KaRuntimeProfilerService::sessions().empty());
    // Repeats the park and resume from above, which would leave both a posted_event and a
    // fiber_resume record if anything were still observed.
    const int second = KaCoreApplication::generateYieldId();
    app.postEvent([second] { KaFiberPool::yieldCurrent(second); });
    runUntilIdle(app);
    app.fiberPool().unYield(second, KaFiberLane::Urgent);
    runUntilIdle(app);
    EXPECT_TRUE(session->takeRecords().empty());
}

TEST(KaRuntimeProfilerTest, SpanAcrossASuspensionCountsOnlyDispatchTime) {
    KaCoreApplication app;
    auto session = std::make_shared<KaRuntimeProfilerSession>(64);
    app.attachProfilerSession(session);
    const int id = KaCoreApplication::generateYieldId();
    app.postEvent([id] { KaFiberPool::yieldCurrent(id); });
    runUntilIdle(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // parked, not running
    app.fiberPool().unYield(id, KaFiberLane::Normal);
    runUntilIdle(app);
    const auto posted = recordsOfKind(session->takeRecords(), KaRuntimeTimingKind::PostedEvent);
    ASSERT_EQ(posted.size(), 1u);
    // In microseconds, half of the time spent asleep. A duration that included the parked time
    // would be at least 300000, while the two short dispatches stay far below the limit.
    EXPECT_LT(posted[0].durationUs, 150000);
}

TEST(KaRuntimeProfilerTest, ScopeOutsideADispatchStartsPausedAndRecordsZero) {
    auto session = enabledSession();
    session->beginScope(KaRuntimeTimingKind::PlatformPump, nullptr, KaFiberLane::Urgent, true);
    EXPECT_EQ(session->currentScope().id, 0u); // published as idle
    EXPECT_EQ(session->currentScope().kind, KaRuntimeTimingKind::None);
    // Lets real time pass, so that a duration of 0 proves the scope was paused and not merely
    // short. The null label given above comes back as an empty string.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session->endScope();
    const auto records = session->takeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].durationUs, 0);
    EXPECT_STREQ(records[0].label, "");

    // Inside a dispatch the scope runs and is published.
    session->onFiberDispatchEnter(KaFiberLane::Normal, false);
    session->beginScope(KaRuntimeTimingKind::ObjectEvent, "object_event", KaFiberLane::Normal, true);
    EXPECT_EQ(session->currentScope().kind, KaRuntimeTimingKind::ObjectEvent);
    EXPECT_STREQ(session->currentScope().label, "object_event");
    // The dispatch ends while the scope is still open, as it does when a task suspends. The
    // published scope goes back to idle at once, but the scope stays on the session until
    // endScope.
    session->onFiberDispatchExit(KaFiberLane::Normal, false, 10);
    EXPECT_EQ(session->currentScope().kind, KaRuntimeTimingKind::None);
    session->endScope();
    EXPECT_EQ(session->activeScopeCount(), 0u);
}

TEST(KaRuntimeProfilerTest, RingHoldsOneLessThanItsSizeAndCountsDrops) {
    auto session = enabledSession(4);
    // A ring of 4 keeps one slot free, so 3 of the 5 records fit and the other 2 are counted as
    // dropped.
    for (int i = 0; i < 5; ++i) {
        session->beginScope(KaRuntimeTimingKind::Timer, "timer", KaFiberLane::Normal, true);
        session->endScope();
    }
    EXPECT_EQ(session->takeRecords().size(), 3u);
    EXPECT_EQ(session->droppedRecords(), 2u);

    // Only a resumed dispatch with a duration of 0 or more leaves a fiber_resume record.
    session->onFiberDispatchEnter(KaFiberLane::Normal, true);
    // Three exits are tried: resumed with -1 and not resumed with 20 leave nothing, while resumed
    // with 0 leaves a record, so 0 is a valid duration.
    session->onFiberDispatchExit(KaFiberLane::Normal, true, -1);
    session->onFiberDispatchEnter(KaFiberLane::Normal, false);
    session->onFiberDispatchExit(KaFiberLane::Normal, false, 20);
    EXPECT_TRUE(session->takeRecords().empty());
    session->onFiberDispatchEnter(KaFiberLane::Normal, true);
    session->onFiberDispatchExit(KaFiberLane::Normal, true, 0);
    EXPECT_EQ(session->takeRecords().size(), 1u);

    session->setRecording(false);
    session->beginScope(KaRuntimeTimingKind::Timer, "timer", KaFiberLane::Normal, true);
    session->endScope();
    EXPECT_TRUE(session->takeRecords().empty());
}

TEST(KaRuntimeProfilerTest, SessionKeepsItsFirstThreadAndEachThreadListsIt) {
    auto session = enabledSession();
    session->bindToCurrentThread();
    const std::thread::id first = std::this_thread::get_id();
    // Binding on a second thread lists the session there and makes it current there, but the
    // thread it reports as its own, and that thread's hash, stay those of the first binding.
    std::thread([&] {
        session->bindToCurrentThread();
        EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSession(), session);
        EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSessions().size(), 1u);
    }).join();
    EXPECT_EQ(session->boundThread(), first);
    EXPECT_EQ(session->threadHash(), std::hash<std::thread::id>{}(first));
    EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSession(), session);

    // A disabled session is not listed, but spans still open and close in it.
    auto disabled = std::make_shared<KaRuntimeProfilerSession>(8);
    {
        // The span is given its session directly and does not consult the thread's list, so it
        // opens a scope although the session is disabled and not bound. Leaving the block closes
        // the scope.
        KaCoreApplication::MultiRuntimeScopedSpan_ span({disabled}, KaRuntimeTimingKind::Timer, "timer",
                                                        KaFiberLane::Normal, true);
        EXPECT_EQ(disabled->activeScopeCount(), 1u);
    }
    EXPECT_EQ(disabled->activeScopeCount(), 0u);
    EXPECT_FALSE(disabled->isThreadBound());
    EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSessions().size(), 1u);

    // A destroyed session leaves the thread's list, and the current one falls back.
    auto later = enabledSession();
    // The session bound last becomes the current one, while the earlier one stays in the list
    // behind it.
    later->bindToCurrentThread();
    EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSession(), later);
    // The thread's list does not own its sessions. This drops the only reference, so the session
    // is destroyed while still bound and has to vanish from the list.
    later.reset();
    EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSession(), session);
    session.reset();
    EXPECT_TRUE(KaRuntimeProfilerSession::currentThreadSessions().empty());
    EXPECT_EQ(KaRuntimeProfilerSession::currentThreadSession(), nullptr);
}

TEST(KaRuntimeProfilerTest, TelemetryGetsEverySnapshotAndIsDetachedWithTheApplication) {
    auto telemetry = std::make_shared<CountingTelemetry>();
    {
        KaCoreApplication app;
        app.attachTelemetrySession(telemetry);
        // A minute away, so it does not come due during the test and is simply counted as the one
        // registered timer in the snapshots.
        app.addTimer([] {}, 60000000, false, KaFiberLane::Normal);
        for (int i = 0; i < 3; ++i)
            app.postEvent([] {});
        // Each of these two calls runs one of the three posted events and publishes one snapshot.
        // The last snapshot therefore shows 2 completed and 1 still waiting in lane 2.
        app.exec(-1);
        app.exec(-1);
        EXPECT_EQ(telemetry->snapshots, 2);
        EXPECT_EQ(telemetry->last.timers, 1);
        EXPECT_EQ(telemetry->last.laneDepth[2], 1);
        EXPECT_EQ(telemetry->last.completed, 2u);
        EXPECT_GE(telemetry->last.lifetimeLoadPercent, 0.0);
        EXPECT_LE(telemetry->last.lifetimeLoadPercent, 100.0);
        EXPECT_GT(telemetry->bound, 0);
        EXPECT_EQ(telemetry->detached, 0);
    }
    // The application has just gone out of scope and detached its session once. The test's own
    // shared_ptr keeps the object alive so that the count can still be read.
    EXPECT_EQ(telemetry->detached, 1);
}
