#include "core/object/KaLiveObjectTable.h"
#include "core/object/KaObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

// Storage in which objects are built one after the other at the same address.
struct ReusedStorage {
    alignas(KaObject) unsigned char bytes[sizeof(KaObject)];
    KaObject* build() { return new (bytes) KaObject(); }
};

TEST(KaObjectLivenessTest, AnswersForEveryKindOfPointer) {
    ReusedStorage storage;
    KaObject* first = storage.build();
    const std::uint64_t firstSerial = first->serial();
    first->~KaObject();
    KaObject* second = storage.build();
    const std::uint64_t secondSerial = second->serial();
    auto live = std::make_unique<KaObject>();
    int plain = 0;
    const auto* inside = reinterpret_cast<const unsigned char*>(live.get()) + 8;

    struct Case {
        const char* what;
        const void* pointer;
        std::uint64_t serial; // 0: the serial-free question only
        bool expected;
    };
    const Case cases[] = {
        {"null", nullptr, 0, false},
        {"never registered", &plain, 0, false},
        {"inside a live object", inside, 0, false},
        {"live", live.get(), 0, true},
        {"live, its serial", live.get(), live->serial(), true},
        {"live, another's serial", live.get(), secondSerial, false},
        {"reused address", second, 0, true},
        {"reused address, the dead object's serial", second, firstSerial, false},
        {"reused address, the new object's serial", second, secondSerial, true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        if (entry.serial == 0)
            EXPECT_EQ(KaObject::isLive(entry.pointer), entry.expected);
        else
            EXPECT_EQ(KaObject::isLive(entry.pointer, entry.serial), entry.expected);
    }
    EXPECT_EQ(KaObject::liveSerial(second), secondSerial);
    second->~KaObject();
    EXPECT_FALSE(KaObject::isLive(second));
    EXPECT_EQ(KaObject::liveSerial(second), 0u);
}

// Enough objects to grow the table several times, then to fill it with addresses of
// dead objects so that a rebuild drops them, checking every answer on the way.
TEST(KaObjectLivenessTest, AnswersHoldAcrossGrowthAndRebuilds) {
    std::vector<std::unique_ptr<KaObject>> kept;
    std::vector<const void*> gone;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::unique_ptr<KaObject>> made;
        for (int i = 0; i < 1500; ++i)
            made.push_back(std::make_unique<KaObject>());
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (i % 3 == 0) {
                kept.push_back(std::move(made[i]));
            } else {
                gone.push_back(made[i].get());
                made[i].reset();
            }
        }
        for (const auto& object : kept)
            ASSERT_EQ(KaObject::liveSerial(object.get()), object->serial());
    }
    // An address of a dead object may be in use again by a kept one.
    std::vector<const void*> keptAddresses;
    for (const auto& object : kept)
        keptAddresses.push_back(object.get());
    std::sort(keptAddresses.begin(), keptAddresses.end());
    for (const void* address : gone) {
        const bool reused = std::binary_search(keptAddresses.begin(), keptAddresses.end(), address);
        ASSERT_EQ(KaObject::isLive(address), reused);
    }
}

std::uint64_t replacements() {
    std::shared_lock<std::shared_mutex> lock(KaLiveObjectTable::instance().lock());
    return KaLiveObjectTable::instance().replacementsLocked();
}

// Readers on several threads, some of them short-lived, look objects up while a
// writer keeps creating and destroying enough objects to replace the table many
// times: a live object is never reported dead, an unregistered address never live.
TEST(KaObjectLivenessTest, LockFreeReadersStayExactWhileTheTableIsReplaced) {
    std::vector<std::unique_ptr<KaObject>> stable;
    for (int i = 0; i < 64; ++i)
        stable.push_back(std::make_unique<KaObject>());
    int unregistered = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};

    auto readRound = [&] {
        for (const auto& object : stable) {
            if (KaObject::liveSerial(object.get()) != object->serial())
                wrong.fetch_add(1);
        }
        if (KaObject::isLive(&unregistered))
            wrong.fetch_add(1);
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load())
                readRound();
        });
    }
    readers.emplace_back([&] {
        // Threads that end release their reader record for later threads.
        while (!stop.load())
            std::thread([&] { readRound(); }).join();
    });

    // Every object of the run gets an address of its own: the rounds' storage is kept
    // until the end, so the table fills with dead keys and is rebuilt (replaced) however
    // the allocator reuses memory and whatever capacity an earlier test left it.
    struct Arena {
        void operator()(KaObject* slots) const { ::operator delete(slots, std::align_val_t(alignof(KaObject))); }
    };
    std::vector<std::unique_ptr<KaObject, Arena>> arenas;
    const std::uint64_t replacedBefore = replacements();
    for (int round = 0; round < 16; ++round) {
        const int size = round % 4 == 0 ? 1500 : 200;
        arenas.emplace_back(
            static_cast<KaObject*>(::operator new(sizeof(KaObject) * size, std::align_val_t(alignof(KaObject)))));
        KaObject* slots = arenas.back().get();
        for (int i = 0; i < size; ++i)
            new (slots + i) KaObject();
        for (int i = 0; i < size; ++i)
            slots[i].~KaObject();
    }
    const std::uint64_t replaced = replacements() - replacedBefore;
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8,400 new keys against at most 4,096 before a rebuild of the largest table.
    EXPECT_GE(replaced, 2u) << "the table was replaced " << replaced << " times";
}

} // namespace
