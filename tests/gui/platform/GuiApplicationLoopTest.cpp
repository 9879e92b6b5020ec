#include "X11PumpFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

using namespace kalyx::test;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Posts itself again every time it runs, for as long as the flag holds.
void repost(KaCoreApplication* application, std::shared_ptr<std::atomic<int>> runs) {
    runs->fetch_add(1);
    application->postEvent([application, runs] { repost(application, runs); });
}

TEST(GuiApplicationLoop, RunLimitEndsAnIdleLoop) {
    KaGuiApplication application;
    const auto start = Clock::now();
    EXPECT_EQ(application.exec(500000), 0);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.5);
    EXPECT_LT(elapsed, 5.0);
}

TEST(GuiApplicationLoop, RunLimitEndsALoopWhoseWorkRepostsItself) {
    KaGuiApplication application;
    auto runs = std::make_shared<std::atomic<int>>(0);
    application.postEvent([&application, runs] { repost(&application, runs); });
    const auto start = Clock::now();
    application.exec(500000);
    EXPECT_GE(secondsSince(start), 0.5);
    EXPECT_GT(runs->load(), 1);
    // Measured load never exceeds the time that passed.
    const KaRuntimeIterationSnapshot snapshot = application.runtimeIterationSnapshot_();
    EXPECT_GT(snapshot.lifetimeLoadPercent, 0.0);
    EXPECT_LE(snapshot.lifetimeLoadPercent, 100.0);
    EXPECT_LE(snapshot.lastSecondLoadPercent, 100.0);
    EXPECT_GT(snapshot.lastIterationUs, 0);
}

TEST(GuiApplicationLoop, QuitFromHandlerFinishesTheTurnWithoutWaiting) {
    KaGuiApplication application;
    int ran = 0;
    application.postEvent([&] {
        application.exit(3);
        ++ran; // the handler itself runs to its end
    });
    const auto start = Clock::now();
    EXPECT_EQ(application.exec(0), 3);
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(ran, 1);
}

TEST(GuiApplicationLoop, ABusyTurnLeavesItsBusyTimeForTheSnapshot) {
    KaGuiApplication application;
    std::int64_t seenInsideTheTurn = -1;
    application.postEvent([&] {
        // Reset when the turn started; the turn's busy time is written only once its work is done.
        seenInsideTheTurn = application.runtimeIterationSnapshot_().lastBusyUs;
        const auto start = Clock::now();
        while (secondsSince(start) < 0.02) {
        }
        application.exit(0);
    });
    application.exec(0);
    EXPECT_EQ(seenInsideTheTurn, 0);
    EXPECT_GE(application.runtimeIterationSnapshot_().lastBusyUs, 20000);
}

class GuiApplicationLoopX11 : public X11PumpTest {};

TEST_F(GuiApplicationLoopX11, QuitTurnStillFlushesDamage) {
    KaX11PlatformWindow* window = makeWindow(80, 80, recordingCallbacks());
    application->postEvent([&] {
        window->requestUpdate();
        application->quit();
    });
    application->exec(0);
    // The turn that quit flushed the damage: pumping alone (no further flush) brings
    // its Expose back as a paint, if the turn's second pump has not done so already.
    ASSERT_TRUE(pumpUntilLogged(1));
    EXPECT_EQ(logged(), (std::vector<std::string>{"paint 0,0,80,80"}));
}

TEST_F(GuiApplicationLoopX11, WithoutIntegrationDamageIsStillFlushed) {
    // A second, uninstalled integration owns the window; this loop has none.
    KaX11PlatformIntegration other;
    other.initialize(nullptr);
    std::unique_ptr<KaPlatformWindow> window(other.createWindow("other", 30, 30, {}, {}));
    application.reset();
    KaGuiApplication bare;
    EXPECT_EQ(bare.platformIntegration(), nullptr);
    window->requestUpdate();
    bare.exec(50000);
    const auto pending = KaWidgetPlatformAdapter::pendingWindow_(window->nativeHandle());
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->inFlight); // sent by the loop's flush
}

TEST_F(GuiApplicationLoopX11, ZeroMsTimerAndSelfRepostingWorkDoNotFreezeTheWindow) {
    KaX11PlatformWindow* window = makeWindow(80, 80, recordingCallbacks());
    std::atomic<int> ticks{0};
    KaTimer timer(nullptr);
    KaObject::connect(&timer, &KaTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    auto reposts = std::make_shared<std::atomic<int>>(0);
    application->postEvent([this, reposts] { repost(application.get(), reposts); });
    application->postEvent([&] { window->requestUpdate(); });
    peer->sendKey(window->nativeHandle(), KeyPress, peer->keycodeFor('k'));
    auto has = [this](const std::string& line) {
        const auto lines = logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // A frozen window would never see either.
    EXPECT_TRUE(waitUntil([&] {
        application->exec(100000);
        return has("paint 0,0,80,80") && has("keypress sym107 char107");
    }));
    timer.stop();
    EXPECT_GE(ticks.load(), 2); // both kept running meanwhile
    EXPECT_GE(reposts->load(), 2);
}

TEST_F(GuiApplicationLoopX11, IdleWindowCostsAlmostNoCpu) {
    KaX11PlatformWindow* window = makeWindow(300, 200, recordingCallbacks());
    window->show();
    application->exec(300000); // maps and paints
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    application->exec(1000000);
    const double wall = secondsSince(start);
    const double cpu = processCpuSeconds() - cpuBefore;
    EXPECT_GE(wall, 1.0);
    EXPECT_LT(cpu, 0.15) << "an idle loop must sleep";
}

} // namespace
