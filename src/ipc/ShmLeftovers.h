#pragma once

#include <chrono>
#include <cstddef>

namespace ka::ipc::detail {

// What earlier processes left under private names ("<name>~<16 hex>", ShmTakeOver): an
// object whose maker was killed between making it and putting it at its name, or what a
// take-over replaced and could not remove within its budget (a folder too big or too deep).
// No name of the layer reaches them. A process's first open sweeps within a small budget;
// what is left then, and what a take-over of this process could not remove, goes on a
// thread of the process's own at the lowest priority, until nothing is left that this
// process may remove, so a big leftover goes within one start without delaying it.
class ShmLeftovers {
public:
    // A start may be a console's on its window's thread, which answers a key within
    // 100 ms whatever it meets: a sweep takes a share of that, and the rest goes on in
    // the background.
    static constexpr std::chrono::milliseconds kStartBudget{50};
    // A regular file under a private name changed more recently than this may be an
    // object its maker is still making (a make takes milliseconds): it stays.
    static constexpr std::chrono::seconds kMakingAge{60};
    // How long the background sweep goes on at most, against an account that keeps
    // refilling a folder of its own under a private name.
    static constexpr std::chrono::minutes kBackgroundLimit{5};

    struct Sweep {
        std::size_t removed = 0; // entries under a private name that went
        std::size_t entries = 0; // every entry removed or moved up, at any depth
        bool finished = false;   // the listing was read to its end within the budget
    };

    // Removes the entries under private names of the layer's names of this process's name
    // prefix (ShmNamePrefix; the layer's names begin with "ka_") that this process may
    // remove: a root process any account's, another its own account's. Stops at the
    // budget, leaving the rest to a later sweep; a folder deeper than a walk reaches is
    // cut into parts that later sweeps take (ShmTakeOver::removeEntry).
    static Sweep sweep(std::chrono::milliseconds budget, std::chrono::seconds makingAge = kMakingAge) noexcept;

    // The first call in a process sweeps within kStartBudget and leaves what is left to
    // sweepInBackground; later calls do nothing.
    static void sweepOnce() noexcept;

    // Sweeps pass after pass on a thread of its own, at the lowest priority, until a pass
    // reads the whole listing and removes nothing, or kBackgroundLimit passes. A pass has
    // the time left of that limit: at the lowest priority on a busy machine the thread may
    // get no CPU for seconds, and a pass cut short by the clock says nothing of what is
    // left. One such thread per process at a time.
    static void sweepInBackground() noexcept;

    // Whether a background sweep of this process runs now.
    static bool sweepingInBackground() noexcept;

    // Whether an entry of /dev/shm is a private name of a layer name of this process's
    // name prefix.
    static bool isLeftoverName(const char* entry);
};

} // namespace ka::ipc::detail
