#include "core/runtime/KaNeverFreedPool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

struct PooledTestRecord {
    int owner = -1;
    PooledTestRecord* link = nullptr;
};

using SmallTestPool = KaNeverFreedPool<PooledTestRecord, &PooledTestRecord::link, 4>;

TEST(KaNeverFreedPoolTest, ARecordGivenBackIsHandedOutNextAndKeepsItsContents) {
    // Kept for good, as the framework keeps its pools: their chunks outlive every reader.
    static SmallTestPool& pool = *new SmallTestPool;
    std::vector<PooledTestRecord*> taken;
    for (int i = 0; i < 10; ++i) // past two chunks
        taken.push_back(pool.take());
    EXPECT_EQ(std::set<PooledTestRecord*>(taken.begin(), taken.end()).size(), taken.size());
    PooledTestRecord* record = taken[5];
    record->owner = 42;
    pool.giveBack(record);
    PooledTestRecord* again = pool.take();
    EXPECT_EQ(again, record);
    EXPECT_EQ(again->owner, 42); // the pool leaves the record's fields to its user
    EXPECT_EQ(again->link, nullptr);
}

TEST(KaNeverFreedPoolTest, ThreadsTakingAndGivingBackNeverShareARecord) {
    // Kept for good, as the framework keeps its pools: their chunks outlive every reader.
    static SmallTestPool& pool = *new SmallTestPool;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<int> clashes(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&clashes, t] {
            for (int round = 0; round < kRounds; ++round) {
                PooledTestRecord* first = pool.take();
                PooledTestRecord* second = pool.take();
                first->owner = t;
                second->owner = t;
                std::this_thread::yield();
                if (first->owner != t || second->owner != t || first == second)
                    ++clashes[t];
                pool.giveBack(second);
                pool.giveBack(first);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(clashes[t], 0) << "thread " << t;
}

} // namespace
