#pragma once

#include "ipc/RobustMutexWord.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace ka::ipc::detail {

// The warnings about what this process met in the locks of shared objects: a word that
// names no holder, a kind nobody of the contract makes, a holder that kept the lock past
// the bound. Each object and kind of finding is reported once per process, naming the
// object (the guarded mapping the lock lies in) and, for a holder, its account.
class RobustMutexReport {
public:
    // A word taken over at once (OwnerDied, a real holder's death, is not reported).
    static void takenOver(const void* lock, RobustMutexWord::Finding finding, std::uint32_t word);
    static void kindRepaired(const void* lock, int kind);
    // A robust lock's holder thread (0 for a plain lock, whose word names nobody).
    static void broken(const void* lock, std::uint32_t holderTid, std::chrono::milliseconds bound);

    // How the log names the object the lock lies in.
    static std::string objectOf(const void* lock);
    // Whose the thread is: "thread 12 of bob (uid 1002)", "thread 12 of this process", or
    // "thread 12, which is gone" when it ended meanwhile.
    static std::string holderText(std::uint32_t tid);

    RobustMutexReport() = delete;
};

} // namespace ka::ipc::detail
