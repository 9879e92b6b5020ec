#pragma once

#include "ipc/RobustMutexWord.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace ka::ipc::detail {

// The warnings about what this process met in the locks of shared objects: a word that
// names no holder, a kind the layer never makes, a word that named a holder past the
// bound. Every account that can write an object can write its lock word, so a line says
// what the word was, never who held the lock: a word naming root's thread is as easily
// written as any. Each object and kind of finding is reported once per process, naming
// the object (the guarded mapping the lock lies in) by the name it is used under, at
// LogRate's pace: always for an object of the process's own (ShmOwnNames), the first of
// each finding in a minute for the others, the rest counted.
class RobustMutexReport {
public:
    // A word taken over at once (OwnerDied, a real holder's death, is not reported).
    static void takenOver(const void* lock, RobustMutexWord::Finding finding, std::uint32_t word);
    // A kind nobody of the contract makes, made robust again.
    static void kindRepaired(const void* lock, int kind);
    // A plain kind, whose word names no holder, made robust while this thread held it.
    static void madeRobust(const void* lock, int kind);

    // How the word stood while it was met, until the bound passed.
    enum class Seen {
        SameHolder, // it named one thread (a robust word) or said held (a plain one) throughout
        NeverFree,  // it named one holder or another, never free
        Changing,   // it changed under every try
    };
    // A robust lock's last holder thread (0 for a plain lock, whose word names nobody).
    static void broken(const void* lock, std::uint32_t holderTid, Seen seen, std::chrono::milliseconds bound);

    // How the log names the object the lock lies in.
    static std::string objectOf(const void* lock);
    // Whose the thread is: "thread 12 of bob (uid 1002)", "thread 12 of this process", or
    // "thread 12, which is gone" when it ended meanwhile.
    static std::string holderText(std::uint32_t tid);

    RobustMutexReport() = delete;
};

} // namespace ka::ipc::detail
