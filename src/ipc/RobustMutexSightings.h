#pragma once

#include <chrono>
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
        Clock::time_point since;
        bool hostile = false;
    };

    // The holder (a thread id; one value for every holder of a plain lock) is met holding
    // the lock now.
    static Sighting held(const void* lock, std::uint32_t holder, Clock::time_point now);
    // The holder was found hostile: while it holds the lock, it is broken at once.
    static void markHostile(const void* lock, std::uint32_t holder);
    // The lock was taken while free. Costs one load while nothing is recorded.
    static void takenFree(const void* lock) noexcept;

    RobustMutexSightings() = delete;
};

} // namespace ka::ipc::detail
