#include "ipc/RobustMutexSightings.h"

#include <array>
#include <atomic>
#include <mutex>

namespace ka::ipc::detail {

namespace {

// Locks met held at once are few (the layer never nests them); a lock not met again
// within the time below is forgotten, so the table empties and the free path's check
// costs one load again.
constexpr std::size_t kSlots = 32;
constexpr std::chrono::seconds kForgetAfter{2};

struct Slot {
    const void* lock = nullptr;
    std::uint32_t holder = 0;
    RobustMutexSightings::Clock::time_point since;
    RobustMutexSightings::Clock::time_point heldSince;
    RobustMutexSightings::Clock::time_point lastMet;
    bool hostile = false;
};

struct Book {
    std::mutex mutex;
    std::array<Slot, kSlots> slots;
};

// Never destroyed: locks are taken from exit handlers too.
Book& book() {
    static auto* instance = new Book;
    return *instance;
}

void forgetOldLocked(Book& book, RobustMutexSightings::Clock::time_point now, std::atomic<std::size_t>& inUse) {
    for (Slot& slot : book.slots) {
        if (slot.lock != nullptr && now - slot.lastMet > kForgetAfter) {
            slot = Slot{};
            inUse.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

Slot* findLocked(Book& book, const void* lock) {
    for (Slot& slot : book.slots) {
        if (slot.lock == lock)
            return &slot;
    }
    return nullptr;
}

// A free slot, or the one met longest ago.
Slot& claimLocked(Book& book, std::atomic<std::size_t>& inUse) {
    Slot* oldest = &book.slots[0];
    for (Slot& slot : book.slots) {
        if (slot.lock == nullptr) {
            inUse.fetch_add(1, std::memory_order_relaxed);
            return slot;
        }
        if (slot.lastMet < oldest->lastMet)
            oldest = &slot;
    }
    return *oldest;
}

} // namespace

RobustMutexSightings::Sighting RobustMutexSightings::held(const void* lock, std::uint32_t holder, Clock::time_point now,
                                                          Clock::duration gap) {
    Book& sightings = book();
    std::lock_guard guard(sightings.mutex);
    forgetOldLocked(sightings, now, inUse_);
    Slot* slot = findLocked(sightings, lock);
    if (slot == nullptr) {
        slot = &claimLocked(sightings, inUse_);
        *slot = Slot{lock, holder, now, now, now, false};
    }
    if (now - slot->lastMet > gap)
        slot->heldSince = now;
    // The same holder met again, however much later, is judged by its first meeting: a
    // heartbeat tries a table's lock once a second.
    if (slot->holder != holder) {
        slot->holder = holder;
        slot->since = now;
        slot->hostile = false;
    }
    slot->lastMet = now;
    return Sighting{slot->since, slot->heldSince, slot->hostile};
}

void RobustMutexSightings::markHostile(const void* lock, std::uint32_t holder) {
    Book& sightings = book();
    std::lock_guard guard(sightings.mutex);
    Slot* slot = findLocked(sightings, lock);
    if (slot != nullptr && slot->holder == holder)
        slot->hostile = true;
}

void RobustMutexSightings::forget_(const void* lock) noexcept {
    Book& sightings = book();
    std::lock_guard guard(sightings.mutex);
    if (Slot* slot = findLocked(sightings, lock)) {
        *slot = Slot{};
        inUse_.fetch_sub(1, std::memory_order_relaxed);
    }
    forgetOldLocked(sightings, Clock::now(), inUse_);
}

} // namespace ka::ipc::detail
