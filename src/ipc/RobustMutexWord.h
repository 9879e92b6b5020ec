#pragma once

#include <cstdint>
#include <linux/futex.h>

namespace ka::ipc::detail {

// What the kind and the lock word of a shared object's mutex say, read as outside input:
// every account that can write the object can write them. The layer makes robust
// process-shared mutexes; a peer that made the object with the C library's defaults made
// a plain process-shared one. Any other kind is one nobody of the contract made.
class RobustMutexWord {
public:
    // The C library's kinds: robust and process-shared; plain and process-shared (its
    // elision bits, which a peer's lock may set, change nothing of the word).
    static constexpr int kRobustKind = 16 | 128;
    static constexpr int kPlainKind = 128;
    static constexpr int kElisionBits = 256 | 512;

    // A robust word: the holder's thread id and two flags the kernel and waiters set. A
    // plain word: 0, 1 (locked) or 2 (locked, maybe waited for).
    static constexpr std::uint32_t kWaiters = FUTEX_WAITERS;
    static constexpr std::uint32_t kOwnerDied = FUTEX_OWNER_DIED;
    static constexpr std::uint32_t kTidMask = FUTEX_TID_MASK;
    static constexpr std::uint32_t kPlainLocked = 1;
    static constexpr std::uint32_t kPlainContended = 2;

    enum class Protocol { Robust, Plain, Foreign };

    enum class Finding {
        Free,
        OwnerDied,      // the kernel marked its holder dead
        NoThread,       // thread id 0 with flag bits only
        BeyondPidMax,   // a thread id the system never gives
        ThreadGone,     // a thread id no living task has
        NotHeldHere,    // this thread's id, while this thread does not hold the lock
        HeldHere,       // this thread holds it (or, holding another lock, may hold it through another mapping)
        NotAPlainValue, // a plain lock's word that no locker writes
        LiveHolder,     // a live thread (robust), or held (plain, which names nobody)
    };

    static Protocol protocolOf(int kind) {
        if (kind == kRobustKind)
            return Protocol::Robust;
        if ((kind & ~kElisionBits) == kPlainKind)
            return Protocol::Plain;
        return Protocol::Foreign;
    }

    // What a robust word names, for this thread. holdsIt: this thread took this lock and
    // holds it; holdsAnother: it holds some other lock, which may be this one mapped at
    // another address, so a word naming it is then not taken for forged.
    static Finding readRobust(std::uint32_t word, std::uint32_t selfTid, bool holdsIt, bool holdsAnother);
    static Finding readPlain(std::uint32_t word);

    // A word that names no holder, or that no real holder wrote: taken over at once.
    static bool namesNoHolder(Finding finding);

    // The system's pid_max: thread ids stay below it.
    static std::uint32_t threadIdLimit();

    RobustMutexWord() = delete;
};

} // namespace ka::ipc::detail
