// What a process remembers of the holders it met in a lock: the holder is judged by its
// first meeting however sparse the meetings (a heartbeat tries once a second), the lock's
// run of held meetings only while they come close together, and a lock taken free ends
// it all.

#include "ipc/RobustMutexSightings.h"

#include <gtest/gtest.h>

#include <chrono>

namespace robust_mutex_sightings_test {

namespace {

using ka::ipc::detail::RobustMutexSightings;
using namespace std::chrono_literals;
using Clock = RobustMutexSightings::Clock;

constexpr Clock::duration kGap = 50ms;

TEST(RobustMutexSightingsTest, AHolderIsJudgedByItsFirstMeetingAndALockTakenFreeEndsIt) {
    int lockStorage = 0;
    const void* lock = &lockStorage;
    const Clock::time_point start = Clock::now();
    const auto at = [&](Clock::duration after) { return start + after; };

    // Met, and met again close by: one run since the first meeting.
    auto seen = RobustMutexSightings::held(lock, 100, at(0ms), kGap);
    EXPECT_EQ(seen.since, at(0ms));
    EXPECT_EQ(seen.heldSince, at(0ms));
    EXPECT_FALSE(seen.hostile);
    seen = RobustMutexSightings::held(lock, 100, at(20ms), kGap);
    EXPECT_EQ(seen.since, at(0ms));
    EXPECT_EQ(seen.heldSince, at(0ms));

    // Another holder close by: its own first meeting, the lock's run goes on.
    seen = RobustMutexSightings::held(lock, 200, at(40ms), kGap);
    EXPECT_EQ(seen.since, at(40ms));
    EXPECT_EQ(seen.heldSince, at(0ms));

    // Met again a second later: the lock may have been free meanwhile, the holder has not
    // changed.
    seen = RobustMutexSightings::held(lock, 200, at(1040ms), kGap);
    EXPECT_EQ(seen.since, at(40ms));
    EXPECT_EQ(seen.heldSince, at(1040ms));

    // Found hostile: so while it holds the lock, and no longer once another holder is met.
    RobustMutexSightings::markHostile(lock, 100);
    EXPECT_FALSE(RobustMutexSightings::held(lock, 200, at(1050ms), kGap).hostile) << "only the holder named";
    RobustMutexSightings::markHostile(lock, 200);
    EXPECT_TRUE(RobustMutexSightings::held(lock, 200, at(1060ms), kGap).hostile);
    seen = RobustMutexSightings::held(lock, 300, at(1070ms), kGap);
    EXPECT_FALSE(seen.hostile);
    EXPECT_EQ(seen.since, at(1070ms));

    // Taken free: the next meeting starts anew.
    RobustMutexSightings::markHostile(lock, 300);
    RobustMutexSightings::takenFree(lock);
    seen = RobustMutexSightings::held(lock, 300, at(1080ms), kGap);
    EXPECT_FALSE(seen.hostile);
    EXPECT_EQ(seen.since, at(1080ms));
    EXPECT_EQ(seen.heldSince, at(1080ms));
    RobustMutexSightings::takenFree(lock);
}

// Each lock has its own record, and more locks than the table holds push out the one met
// longest ago instead of failing.
TEST(RobustMutexSightingsTest, LocksAreRememberedApartAndTheOldestGivesWay) {
    constexpr int kLocks = 100;
    int storage[kLocks] = {};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kLocks; ++i)
        RobustMutexSightings::held(&storage[i], 7, start + std::chrono::microseconds(i), kGap);
    const auto last = RobustMutexSightings::held(&storage[kLocks - 1], 7, start + 1ms, kGap);
    EXPECT_EQ(last.since, start + std::chrono::microseconds(kLocks - 1)) << "the latest stays";
    const auto first = RobustMutexSightings::held(&storage[0], 7, start + 1ms, kGap);
    EXPECT_EQ(first.since, start + 1ms) << "the oldest was forgotten";
    for (int& lock : storage)
        RobustMutexSightings::takenFree(&lock);
}

} // namespace

} // namespace robust_mutex_sightings_test
