#include "ipc/LoopPollerPassPacer.h"

#include <gtest/gtest.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace loop_poller_pass_pacer_test {

namespace {

using ka::ipc::detail::LoopPollerPassPacer;
using Clock = LoopPollerPassPacer::Clock;
using namespace std::chrono_literals;

TEST(LoopPollerPassPacer, FruitlessPassesAreSpacedOnceTheBurstIsSpent) {
    const LoopPollerPassPacer::Settings settings{5000us, 4};
    LoopPollerPassPacer pacer(settings);
    const Clock::time_point start = Clock::now();
    // A burst runs at once, fruitful passes cost nothing, and past the burst a wake-up
    // waits until one pass's credit is back.
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_EQ(pacer.delayBeforePass(start).count(), 0) << pass;
        pacer.passEnded(start, true);
        ASSERT_EQ(pacer.delayBeforePass(start).count(), 0) << pass;
        pacer.passEnded(start, false);
    }
    EXPECT_EQ(pacer.delayBeforePass(start), 5000us);
    EXPECT_EQ(pacer.delayBeforePass(start + 2000us), 3000us);
    EXPECT_EQ(pacer.delayBeforePass(start + 5000us).count(), 0);
    pacer.passEnded(start + 5000us, false);
    EXPECT_EQ(pacer.delayBeforePass(start + 5000us), 5000us);
    // A flood lasting a second gets one pass a spacing, however many bytes it sent.
    Clock::time_point now = start + 5000us;
    int passes = 0;
    while (now < start + 1005000us) {
        now += pacer.delayBeforePass(now);
        pacer.passEnded(now, false);
        ++passes;
        now += 1us; // the next byte
    }
    EXPECT_EQ(passes, 200);
    // A quiet time brings back the burst, and no more.
    now += 1s;
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_EQ(pacer.delayBeforePass(now).count(), 0) << pass;
        pacer.passEnded(now, false);
    }
    EXPECT_EQ(pacer.delayBeforePass(now), 5000us);

    // No spacing: never a delay.
    pacer.reset({0us, 4});
    for (int pass = 0; pass < 100; ++pass) {
        ASSERT_EQ(pacer.delayBeforePass(now).count(), 0);
        pacer.passEnded(now, false);
    }
}

// Passes a flood gets in [from, to) when each comes as soon as the pacer allows.
int floodPasses(LoopPollerPassPacer& pacer, Clock::time_point& now, Clock::time_point from, Clock::time_point to) {
    int passes = 0;
    while (now < to) {
        now += pacer.delayBeforePass(now);
        if (now >= to)
            break;
        pacer.passEnded(now, false);
        if (now >= from)
            ++passes;
        now += 1us; // the next byte
    }
    return passes;
}

TEST(LoopPollerPassPacer, AFloodThatOutlastsTheQuickCreditGetsTheSustainedPace) {
    const LoopPollerPassPacer::Settings settings{10000us, 4, 50000us, 8};
    LoopPollerPassPacer pacer(settings);
    const Clock::time_point start = Clock::now();
    // The quick burst, then the quick spacing while the sustained credit lasts.
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_EQ(pacer.delayBeforePass(start).count(), 0) << pass;
        pacer.passEnded(start, false);
    }
    EXPECT_EQ(pacer.delayBeforePass(start), 10000us);
    // Fruitful passes spend neither credit.
    EXPECT_EQ(pacer.delayBeforePass(start + 10000us).count(), 0);
    pacer.passEnded(start + 10000us, true);
    EXPECT_EQ(pacer.delayBeforePass(start + 10000us).count(), 0);

    // A flood: its first second gets the burst and quick passes until the sustained credit
    // is spent, every later second one pass per sustained spacing.
    Clock::time_point now = start + 10000us;
    const int firstSecond = floodPasses(pacer, now, start, start + 1s);
    // The sustained credit bounds the whole second, the 4 passes before the flood included.
    EXPECT_LE(4 + firstSecond, 8 + 20) << firstSecond;
    EXPECT_GE(4 + firstSecond, 8 + 20 - 2) << firstSecond;
    for (int second = 1; second <= 3; ++second) {
        EXPECT_EQ(floodPasses(pacer, now, start + second * 1s, start + (second + 1) * 1s), 20) << second;
    }
    pacer.passEnded(now, false);
    EXPECT_GT(pacer.delayBeforePass(now), 40000us) << "the sustained spacing, not the quick one";

    // A quiet time brings back both credits, and no more: the quick burst at once, then the
    // quick spacing.
    now += 2s;
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_EQ(pacer.delayBeforePass(now).count(), 0) << pass;
        pacer.passEnded(now, false);
    }
    EXPECT_EQ(pacer.delayBeforePass(now), 10000us);
}

TEST(LoopPollerPassPacer, SettingsWithoutAQuickSpacingLeaveEveryPassUnpaced) {
    const LoopPollerPassPacer::Settings cases[] = {{0us, 0, 0us, 0}, {0us, 4, 50000us, 8}, {0us, 0, 50000us, 0}};
    for (const auto& settings : cases) {
        LoopPollerPassPacer pacer(settings);
        const Clock::time_point now = Clock::now();
        for (int pass = 0; pass < 100; ++pass) {
            ASSERT_EQ(pacer.delayBeforePass(now).count(), 0) << settings.sustainedSpacing.count();
            pacer.passEnded(now, false);
        }
    }
    // The default: a flood's later seconds cost 20 passes each.
    LoopPollerPassPacer pacer;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    floodPasses(pacer, now, start, start + 1s);
    EXPECT_EQ(floodPasses(pacer, now, start + 1s, start + 2s), 20);
}

} // namespace

} // namespace loop_poller_pass_pacer_test
