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

} // namespace

} // namespace loop_poller_pass_pacer_test
