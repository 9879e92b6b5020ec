#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

// Address → serial of every live object. Lookups take no lock: the table is open
// addressing over atomic slots, and a slot's key, once written, never changes, so a
// reader probing concurrently with a writer sees each slot either before or after
// the change. A dead object's key stays with serial 0 (an address is often reused)
// until a rebuild leaves it out. A rebuilt table replaces the old one, which is
// freed once no reader announces it.
//
// Changes are made under the exclusive side of `lock()`; holding its shared side
// keeps every object found live from leaving the table until it is released.
class KaLiveObjectTable {
public:
    KaLiveObjectTable();
    ~KaLiveObjectTable() = delete; // lives for the whole process: objects die during exit too
    KaLiveObjectTable(const KaLiveObjectTable&) = delete;
    KaLiveObjectTable& operator=(const KaLiveObjectTable&) = delete;

    static KaLiveObjectTable& instance();

    std::shared_mutex& lock() { return lock_; }

    // The serial of `object` while it is live, else 0. Any thread, no lock.
    std::uint64_t find(const void* object) const;
    // The same for a caller holding `lock()` in either mode.
    std::uint64_t findLocked(const void* object) const;

    // The caller holds `lock()` exclusively.
    void insertLocked(const void* object, std::uint64_t serial);
    void eraseLocked(const void* object);

    // Slots in the current table (keys kept for dead addresses included): for tests.
    std::size_t capacityLocked() const;
    // Tables replaced by a rebuild since the process began: for tests, which cannot
    // tell a replacement by the capacity (a rebuild often keeps it).
    std::uint64_t replacementsLocked() const { return replacements_; }

private:
    struct Slot {
        std::atomic<const void*> key{nullptr};
        std::atomic<std::uint64_t> serial{0};
    };
    struct Table {
        explicit Table(int bits);
        std::uint64_t find(const void* object) const;
        const Slot* slotOf(const void* object) const;
        Slot* placeFor(const void* object);

        int bits;
        std::size_t mask;
        std::unique_ptr<Slot[]> slots;
        std::size_t used = 0; // slots with a key (writer only)
        std::size_t live = 0; // slots with a serial (writer only)
    };
    // One per thread that has looked something up: the table it is reading, if any.
    struct alignas(64) Reader { // each on its own cache line: its owner writes it on every look-up
        std::atomic<const Table*> reading{nullptr};
        std::atomic<bool> taken{false};
        Reader* next = nullptr;
    };
    struct ReaderRelease;

    static Reader* threadReader_();
    static Reader* takeReader_();
    void rebuildLocked_(std::size_t liveAfter);
    void freeRetiredLocked_();
    bool announced_(const Table* table) const;

    mutable std::shared_mutex lock_;
    std::atomic<Table*> current_{nullptr};
    std::vector<Table*> retired_;
    std::uint64_t replacements_ = 0; // under the exclusive lock
    static std::atomic<Reader*> s_readers_;
};
