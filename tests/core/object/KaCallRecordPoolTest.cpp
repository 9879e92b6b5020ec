#include "core/object/KaCallRecordPool.h"
#include "core/runtime/KaThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

// Allocates on the calling thread until `wanted` comes back; false when it never does
// within what the thread's cache can hold.
bool allocatesAgain(void* wanted, std::vector<void*>& taken) {
    for (int i = 0; i < KaCallRecordPool::kMaxKeptBlocks + 2; ++i) {
        void* record = KaCallRecordPool::allocate(64);
        taken.push_back(record);
        if (record == wanted)
            return true;
    }
    return false;
}

void releaseAll(std::vector<void*>& records) {
    for (void* record : records)
        KaCallRecordPool::release(record);
    records.clear();
}

TEST(KaCallRecordPoolTest, RecordsOfEverySizeAreUsableAndOnlyBlockSizedOnesAreKept) {
    struct Case {
        std::size_t bytes;
        int keptAfterRelease; // change of the thread's free blocks
    };
    const Case cases[] = {
        {1, 1},
        {KaCallRecordPool::kBlockBytes, 1},
        {KaCallRecordPool::kBlockBytes + 1, 0},
        {4096, 0},
    };
    // On a thread of its own: an adopted cache starts without free blocks, far from the cap.
    std::thread([&cases] {
        for (const Case& entry : cases) {
            SCOPED_TRACE(entry.bytes);
            void* record = KaCallRecordPool::allocate(entry.bytes);
            ASSERT_NE(record, nullptr);
            // A record starts a cache line of its own: a one-line record is one line that the
            // sending and the receiving thread pass between them.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record) % 64, 0u);
            std::memset(record, 0xA5, entry.bytes); // the sanitizer checks the whole size is ours
            const int before = KaCallRecordPool::keptBlocksOfThisThread();
            KaCallRecordPool::release(record);
            EXPECT_EQ(KaCallRecordPool::keptBlocksOfThisThread() - before, entry.keptAfterRelease);
        }
    }).join();
}

TEST(KaCallRecordPoolTest, ABlockReleasedOnItsOwnThreadIsHandedOutNext) {
    std::thread([] {
        void* first = KaCallRecordPool::allocate(48);
        KaCallRecordPool::release(first);
        void* second = KaCallRecordPool::allocate(48);
        EXPECT_EQ(second, first);
        KaCallRecordPool::release(second);
    }).join();
}

// Blocks of one line and blocks of kBlockBytes are kept apart: a freed small block never
// serves a larger record (the sanitizer sees a write past it), also once it came back
// from another thread.
TEST(KaCallRecordPoolTest, AFreedOneLineBlockNeverServesALargerRecord) {
    std::thread([] {
        void* small = KaCallRecordPool::allocate(64);
        void* large = KaCallRecordPool::allocate(KaCallRecordPool::kBlockBytes);
        KaCallRecordPool::release(small);
        std::thread([large] { KaCallRecordPool::release(large); }).join();
        std::vector<void*> taken;
        for (int i = 0; i < 4; ++i) {
            void* record = KaCallRecordPool::allocate(KaCallRecordPool::kBlockBytes);
            EXPECT_NE(record, small);
            std::memset(record, 0x3C, KaCallRecordPool::kBlockBytes);
            taken.push_back(record);
        }
        EXPECT_NE(std::find(taken.begin(), taken.end(), large), taken.end()) << "the large block came back";
        void* again = KaCallRecordPool::allocate(48);
        EXPECT_EQ(again, small);
        taken.push_back(again);
        releaseAll(taken);
    }).join();
}

TEST(KaCallRecordPoolTest, ABlockReleasedOnAnotherThreadGoesBackToItsMaker) {
    std::thread maker([] {
        void* record = KaCallRecordPool::allocate(64);
        std::thread([record] { KaCallRecordPool::release(record); }).join();
        std::vector<void*> taken;
        EXPECT_TRUE(allocatesAgain(record, taken));
        releaseAll(taken);
    });
    maker.join();
}

// A thread that lives on gives its batch of another thread's blocks back when asked.
TEST(KaCallRecordPoolTest, ALiveThreadGivesItsHeldBlocksBackWhenAsked) {
    std::thread maker([] {
        void* record = KaCallRecordPool::allocate(64);
        std::promise<void> released;
        std::promise<void> finish;
        std::thread releaser([&] {
            KaCallRecordPool::release(record);
            KaCallRecordPool::returnHeldBlocks();
            released.set_value();
            finish.get_future().wait(); // still alive while the maker looks
        });
        released.get_future().wait();
        std::vector<void*> taken;
        EXPECT_TRUE(allocatesAgain(record, taken));
        releaseAll(taken);
        finish.set_value();
        releaser.join();
    });
    maker.join();
}

// A loop thread that frees another thread's record and then sleeps gives it back.
TEST(KaCallRecordPoolTest, ALoopGoingToSleepGivesItsHeldBlocksBack) {
    std::thread maker([] {
        ka::atomic::Thread loop("record releaser");
        ASSERT_TRUE(loop.start());
        void* record = KaCallRecordPool::allocate(64);
        loop.postTask([record] { KaCallRecordPool::release(record); });
        // Nothing more is posted, so the loop goes to sleep after the release.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool back = false;
        while (!back && std::chrono::steady_clock::now() < deadline) {
            std::vector<void*> taken;
            back = allocatesAgain(record, taken);
            releaseAll(taken);
            if (!back)
                std::this_thread::yield();
        }
        EXPECT_TRUE(back);
    });
    maker.join();
}

TEST(KaCallRecordPoolTest, BlocksReleasedConcurrentlyByManyThreadsAreAllReturned) {
    constexpr int kReleasers = 4;
    constexpr int kPerReleaser = 200; // all of them fit in one thread's cache
    std::thread maker([] {
        std::vector<std::vector<void*>> handedOut(kReleasers);
        std::set<void*> released;
        for (auto& records : handedOut) {
            for (int i = 0; i < kPerReleaser; ++i) {
                records.push_back(KaCallRecordPool::allocate(32));
                released.insert(records.back());
            }
        }
        std::vector<std::thread> releasers;
        for (auto& records : handedOut)
            releasers.emplace_back([&records] { releaseAll(records); });
        // The maker keeps using its cache meanwhile.
        for (int i = 0; i < 1000; ++i)
            KaCallRecordPool::release(KaCallRecordPool::allocate(32));
        for (auto& releaser : releasers)
            releaser.join();
        // Takes every block the thread can hand out: its own list, then the returned ones.
        std::vector<void*> held;
        for (int round = 0; round < 2; ++round) {
            while (KaCallRecordPool::keptBlocksOfThisThread() > 0)
                held.push_back(KaCallRecordPool::allocate(32));
            held.push_back(KaCallRecordPool::allocate(32));
        }
        for (void* record : held)
            released.erase(record);
        EXPECT_TRUE(released.empty()) << released.size() << " blocks did not come back";
        releaseAll(held);
    });
    maker.join();
}

TEST(KaCallRecordPoolTest, PooledRecordsKeepTheirTypesAlignment) {
    struct alignas(64) Wide : KaPooledCallRecord {
        unsigned char bytes[64];
    };
    struct Narrow : KaPooledCallRecord {
        double value;
    };
    // Several of each: a misaligned block could still land on a 64-byte boundary by chance.
    for (int i = 0; i < 8; ++i) {
        auto* wide = new Wide();
        auto* narrow = new Narrow();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % alignof(Wide), 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(narrow) % alignof(Narrow), 0u);
        delete wide;
        delete narrow;
    }
}

TEST(KaCallRecordPoolTest, ARecordOutlivingTheThreadThatMadeItStaysValid) {
    void* record = nullptr;
    std::thread([&record] { record = KaCallRecordPool::allocate(96); }).join();
    ASSERT_NE(record, nullptr);
    std::memset(record, 0x5A, 96);
    KaCallRecordPool::release(record); // its cache outlived the thread
    std::thread([] { KaCallRecordPool::release(KaCallRecordPool::allocate(96)); }).join();
}

} // namespace
