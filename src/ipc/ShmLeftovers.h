#pragma once

#include <chrono>
#include <cstddef>

namespace ka::ipc::detail {

// What earlier processes left under private names ("<name>~<16 hex>", ShmTakeOver): an
// object whose maker was killed between making it and putting it at its name, or what a
// take-over replaced and could not remove within its budget (a folder too big or too deep).
// No name of the layer reaches them; each start of a process sweeps some away, within a
// time budget, until they are gone.
class ShmLeftovers {
public:
    // A start may be a console's on its window's thread, which answers a key within
    // 100 ms whatever it meets: a sweep takes a share of that, and later starts go on.
    static constexpr std::chrono::milliseconds kStartBudget{50};
    // A regular file under a private name changed more recently than this may be an
    // object its maker is still making (a make takes milliseconds): it stays.
    static constexpr std::chrono::seconds kMakingAge{60};

    // Removes the entries under private names of the layer's names of this process's name
    // prefix (ShmNamePrefix; the layer's names begin with "ka_") that this process may
    // remove: a root process any account's, another its own account's. Stops at the
    // budget, leaving the rest to a later sweep; a folder deeper than a walk reaches is
    // cut into parts that later sweeps take (ShmTakeOver::removeEntry). Returns how many
    // entries under a private name went.
    static std::size_t sweep(std::chrono::milliseconds budget, std::chrono::seconds makingAge = kMakingAge) noexcept;

    // The first call in a process sweeps within kStartBudget; later calls do nothing.
    static void sweepOnce() noexcept;

    // Whether an entry of /dev/shm is a private name of a layer name of this process's
    // name prefix.
    static bool isLeftoverName(const char* entry);
};

} // namespace ka::ipc::detail
