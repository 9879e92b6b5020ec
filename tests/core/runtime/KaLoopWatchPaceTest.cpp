/*
 * Pins the pace at which a loop's idle turns either watch for work or go straight to sleep. A turn
 * asks watchNow, and a turn that watched reports through watchEnded how the watch ended. Watches
 * that bring no post lead to a pause of several turns, and pauses grow until a post ends a watch.
 * The tests feed in the ends by hand and count the refusals, so neither threads nor clocks are
 * involved.
 */
#include "core/runtime/KaLoopWatchPace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using End = KaLoopWatchPace::End;

// Idle turns that sleep at once before the next watch.
int turnsBeforeNextWatch(KaLoopWatchPace& pace) {
    // Asking is what uses up the pause, so this count changes the pace as it measures it. It gives
    // up at one more than the longest pause, which makes a pace that never watches again fail the
    // comparison and not hang the test.
    int skipped = 0;
    while (!pace.watchNow() && skipped <= KaLoopWatchPace::kLongestTurnsWithoutWatch)
        ++skipped;
    return skipped;
}

TEST(KaLoopWatchPaceTest, OnlyWatchesThatBringNoPostPauseTheWatch) {
    constexpr int kPause = KaLoopWatchPace::kTurnsWithoutWatch;
    struct Case {
        const char* what;
        std::vector<End> ends;
        int skipped;
    };
    const std::vector<Case> cases = {
        {"posts keep it watching", {End::Post, End::Post, End::Post}, 0},
        {"one watch that times out", {End::TimeUp}, 0},
        {"a post between fruitless watches", {End::TimeUp, End::Post, End::Ready}, 0},
        {"time up twice", {End::TimeUp, End::TimeUp}, kPause},
        {"descriptors answered twice", {End::Ready, End::Ready}, kPause},
        {"a descriptor after a time-out", {End::TimeUp, End::Ready}, kPause},
        {"a taken core at once", {End::CoreTaken}, kPause},
    };
    for (const Case& c : cases) {
        KaLoopWatchPace pace;
        for (const End end : c.ends) {
            // Checked before each end is fed in, so a pause that starts too early, after the first
            // of two fruitless watches for instance, fails here.
            ASSERT_TRUE(pace.watchNow()) << c.what;
            pace.watchEnded(end);
        }
        EXPECT_EQ(turnsBeforeNextWatch(pace), c.skipped) << c.what;
    }
}

TEST(KaLoopWatchPaceTest, AfterThePauseOneFruitlessWatchDoesNotPauseAgainAlone) {
    KaLoopWatchPace pace;
    pace.watchEnded(End::TimeUp);
    pace.watchEnded(End::TimeUp);
    EXPECT_EQ(turnsBeforeNextWatch(pace), KaLoopWatchPace::kTurnsWithoutWatch);
    // The pause starts a new count: a loop that then gets posts again is back for good.
    pace.watchEnded(End::Ready);
    EXPECT_EQ(turnsBeforeNextWatch(pace), 0);
    pace.watchEnded(End::Post);
    pace.watchEnded(End::TimeUp);
    EXPECT_EQ(turnsBeforeNextWatch(pace), 0);
    // The second fruitless watch since the post. The pause has its first length again, not twice
    // that, because the post also reset the growth.
    pace.watchEnded(End::TimeUp);
    EXPECT_EQ(turnsBeforeNextWatch(pace), KaLoopWatchPace::kTurnsWithoutWatch);
}

// Pauses with no post between them grow to the longest; a post brings the first back.
TEST(KaLoopWatchPaceTest, PausesWithoutAPostGrowUntilAPostEndsAWatch) {
    constexpr int kFirst = KaLoopWatchPace::kTurnsWithoutWatch;
    constexpr int kLongest = KaLoopWatchPace::kLongestTurnsWithoutWatch;
    struct Case {
        const char* what;
        std::vector<End> ends; // the watches before the last, each then waiting out its pause
        End last;
        int skipped;
    };
    // Pauses double: kFirst, 2 * kFirst, 4 * kFirst. After twelve of them the next would be 4096 *
    // kFirst, which the cap cuts to kLongest. In the last case the single TimeUp causes no pause
    // of its own, so the second TimeUp starts the second pause in the row.
    const std::vector<Case> cases = {
        {"the first pause", {}, End::CoreTaken, kFirst},
        {"the second in a row", {End::CoreTaken}, End::CoreTaken, 2 * kFirst},
        {"the third in a row", {End::CoreTaken, End::CoreTaken}, End::CoreTaken, 4 * kFirst},
        {"no longer than the longest", std::vector<End>(12, End::CoreTaken), End::CoreTaken, kLongest},
        {"a post between them", {End::CoreTaken, End::CoreTaken, End::Post}, End::CoreTaken, kFirst},
        {"time up twice after a pause", {End::CoreTaken, End::TimeUp}, End::TimeUp, 2 * kFirst},
    };
    for (const Case& c : cases) {
        KaLoopWatchPace pace;
        for (const End end : c.ends) {
            pace.watchEnded(end);
            // Called only to wait out the pause, so that the next end follows a turn that was
            // allowed to watch. An end that caused no pause uses up no turns here.
            turnsBeforeNextWatch(pace);
        }
        pace.watchEnded(c.last);
        EXPECT_EQ(turnsBeforeNextWatch(pace), c.skipped) << c.what;
    }
}

} // namespace
