#include "core/runtime/KaMutex.h"
#include "core/runtime/KaReadWriteLock.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_locks_test {

using runtime_test::waitUntil;

TEST(KaMutexTest, PlainAndRecursiveModes) {
    KaMutex plain;
    EXPECT_EQ(plain.mode(), KaMutex::Plain);
    plain.lock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        plain.lock();
        acquired = true;
        plain.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired.load()); // excluded while held
    plain.unlock();
    other.join();
    EXPECT_TRUE(acquired.load());

    KaMutex recursive(KaMutex::Recursive);
    recursive.lock();
    recursive.lock();
    recursive.unlock();
    recursive.unlock();
    std::thread free([&] {
        recursive.lock();
        recursive.unlock();
    });
    free.join();
}

// Holders that let go at once (a waiter gets in while it still spins) and holders
// that keep the lock across a yield (a waiter runs out of spinning and sleeps): in
// both, and in either mode, no two threads are ever inside at once and no increment
// is lost.
TEST(KaMutexTest, ExcludesContendingThreadsWhetherTheWaiterSpinsOrSleeps) {
    struct Case {
        const char* name;
        int mode;
        int yieldEvery; // 0: short holds only
    };
    const Case cases[] = {
        {"plain, short holds", KaMutex::Plain, 0},
        {"plain, holds across a yield", KaMutex::Plain, 7},
        {"recursive, short holds", KaMutex::Recursive, 0},
        {"recursive, holds across a yield", KaMutex::Recursive, 7},
    };
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KaMutex mutex(c.mode);
        long counter = 0; // guarded by the mutex alone
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    mutex.lock();
                    if (inside.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    ++counter;
                    if (c.yieldEvery != 0 && i % c.yieldEvery == 0)
                        std::this_thread::yield();
                    inside.fetch_sub(1);
                    mutex.unlock();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    }
}

TEST(KaReadWriteLockTest, NestedReadHoldsNeedAsManyUnlocks) {
    KaReadWriteLock lock;
    lock.lockForRead();
    lock.lockForRead();
    EXPECT_EQ(lock.threadLockState().readHolds, 2);
    lock.unlock();
    EXPECT_EQ(lock.threadLockState().readHolds, 1);

    // Still read-held: a writer on another thread waits.
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        lock.lockForWrite();
        wrote = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(wrote.load());
    lock.unlock();
    EXPECT_EQ(lock.threadLockState().readHolds, 0);
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(KaReadWriteLockTest, UnlockByAThreadThatHoldsNothingIsIgnored) {
    KaReadWriteLock lock;
    lock.unlock(); // never taken anywhere

    lock.lockForRead();
    std::thread stranger([&] {
        lock.unlock();
        EXPECT_EQ(lock.threadLockState().readHolds, 0);
    });
    stranger.join();

    // The read hold survived the stranger's unlock: a writer still cannot get in.
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        lock.lockForWrite();
        wrote = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(wrote.load());
    lock.unlock();
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(KaReadWriteLockTest, WriteHoldIsReleasedOnceAndASecondUnlockDoesNothing) {
    KaReadWriteLock lock;
    lock.lockForWrite();
    EXPECT_EQ(lock.threadLockState().writeHolds, 1);
    lock.unlock();
    lock.unlock();
    EXPECT_EQ(lock.threadLockState().writeHolds, 0);
    // Free again: another thread takes it for writing without waiting for ever.
    std::thread other([&] {
        lock.lockForWrite();
        lock.unlock();
    });
    other.join();
}

TEST(KaReadWriteLockTest, ReadersShareAndAWriterWaitsForAllOfThem) {
    KaReadWriteLock lock;
    constexpr int kReaders = 4;
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            lock.lockForRead();
            ++holding;
            waitUntil([&] { return release.load(); });
            lock.unlock();
        });
    }
    ASSERT_TRUE(waitUntil([&] { return holding.load() == kReaders; })); // all four at once

    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        lock.lockForWrite();
        wrote = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(wrote.load());
    release = true;
    for (auto& reader : readers)
        reader.join();
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(KaReadWriteLockTest, FailedLockCountsNoHoldAndThrows) {
    KaReadWriteLock lock;
    lock.lockForWrite();
    // Taking the write side again on the same thread is refused by the platform.
    EXPECT_THROW(lock.lockForWrite(), std::system_error);
    EXPECT_EQ(lock.threadLockState().writeHolds, 1);
    lock.unlock();
    EXPECT_EQ(lock.threadLockState().writeHolds, 0);
}

TEST(KaReadWriteLockTest, RecursiveModeNestsAnyMixOnOneThread) {
    KaReadWriteLock lock(KaReadWriteLock::Recursive);
    lock.lockForWrite();
    lock.lockForWrite();
    lock.lockForRead();
    lock.unlock();
    lock.unlock();
    lock.unlock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        lock.lockForWrite();
        taken = true;
        lock.unlock();
    });
    other.join();
    EXPECT_TRUE(taken.load());
}

} // namespace ka_locks_test
