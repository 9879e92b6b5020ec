#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// What this process saw of the holders of shared objects' locks: per lock, the holder it
// last met holding it and since when, so that a holder is judged by how long it has held
// the lock and not by how long one operation waited, and one already found hostile costs
// later operations nothing. A lock taken while free ends what was seen of it. A small
// fixed table: a lock not met for a while is forgotten, and a new one replaces the one
// met longest ago.
class RobustMutexSightings {
public:
    using Clock = std::chrono::steady_clock;

    struct Sighting {
        // Since when this holder has held the lock, as far as this process has met it.
        Clock::time_point since;
        // Since when the lock has been held at every meeting, by whichever holders, with
        // meetings no further apart than the gap given (a word that changes holder in a
        // loop, or a lock never free when tried).
        Clock::time_point heldSince;
        bool hostile = false;
    };

    // The holder (a thread id; one value for every holder of a plain lock) is met holding
    // the lock now. A meeting later than `gap` after the one before starts heldSince anew:
    // the lock may have been free between them.
    static Sighting held(const void* lock, std::uint32_t holder, Clock::time_point now, Clock::duration gap);
    // The holder was found hostile: while it holds the lock, it is broken at once.
    static void markHostile(const void* lock, std::uint32_t holder);
    // The lock was taken while free. Costs one load while nothing is recorded.
    static void takenFree(const void* lock) noexcept {
        if (inUse_.load(std::memory_order_relaxed) != 0)
            forget_(lock);
    }

    RobustMutexSightings() = delete;

private:
    static void forget_(const void* lock) noexcept;

    // Slots in use, read without the table's mutex by the free path.
    static inline std::atomic<std::size_t> inUse_{0};
};

} // namespace ka::ipc::detail
