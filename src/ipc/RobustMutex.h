#pragma once

#include <chrono>
#include <pthread.h>

namespace ka::ipc::detail {

// The process-shared mutexes inside shared objects. Objects made here hold robust ones,
// so a process that dies holding one never blocks the others: the next locker takes the
// lock over.
//
// The lock word is driven here, by the C library's protocol for its process-shared
// mutexes (robust or plain, as the object's kind says), so peers that use the C
// library's own calls still meet this process in it. The C library's calls are not used
// on memory another account can write: they keep list pointers in the mutex and follow
// them at unlock, wait without a bound inside a condition variable, end the process when
// a page of the object is gone during a wait, and leave a mutex whose page turned to
// zeros (a shrunk object, KaGuardedMappings) on the thread's robust list. Here nothing
// read from the object is followed, a vanished page fails the lock, and the kernel is
// told of the lock held only through the thread's pending-operation slot: at most one
// lock per thread is recovered when its thread dies holding it (the layer never nests
// them).
//
// Every account that can write an object can write its lock, so no lock can be held
// against anyone (RobustMutexWord reads the word):
// - a word that names no live thread, or that no real holder wrote, is taken over at
//   once: a dead holder, thread id 0 with flag bits only, an id at or above pid_max, an
//   id no living task has, this thread's id while this thread does not hold the lock,
//   and a plain lock's word other than 1 or 2. A kind nobody of the contract makes
//   (garbage, the priority protocols) is made robust again and the lock taken; a plain
//   one, whose word names no holder, is made robust once taken;
// - a live holder that keeps the lock kHostileHold is hostile: the lock is broken and
//   the operation goes on, reading what it finds as outside input, as after damage. The
//   holder is judged by how long this process has seen it hold the lock
//   (RobustMutexSightings), so one found hostile is broken at once while it holds it,
//   and a word rewritten in a loop costs each operation at most the bound;
// - an unlock releases only a word that is still this thread's.
// Each such finding is logged once per object and kind, saying what the word was
// (RobustMutexReport). The lock's other words (count, owner, users, spins, list links) are
// never read or followed; the owner is written for the C library's peers.
class RobustMutex {
public:
    // Longer than any real hold of the layer, short enough that the console's GUI thread,
    // which must answer a key within 100 ms whatever the layer meets, can pay it once per
    // operation. The longest real hold measured (the IPC, remote and agent suites, 8 busy
    // cores) was 5 ms of the holder's work under the address sanitizer (a registry table's
    // heartbeat in the agent; 1.5 ms optimised) and 14 ms of wall time, where the loaded
    // machine kept a holder waiting for a CPU (8 ms optimised). A holder stopped longer
    // than the bound is broken like a hostile one, and what it wrote is outside input.
    static constexpr std::chrono::milliseconds kHostileHold{50};

    // Process-shared and robust, otherwise default attributes.
    static bool initialise(pthread_mutex_t* mutex);
    // Takes the lock, waiting at most kHostileHold for a live holder. False only when the
    // object's page is gone or this thread holds the lock already.
    static bool lock(pthread_mutex_t* mutex);
    // Takes the lock without waiting: when it is free, names no holder, or its holder has
    // held it kHostileHold by this process's sightings.
    static bool tryLock(pthread_mutex_t* mutex);
    // Releases a lock this thread holds; a lock word that no longer says so (the memory
    // changed under the lock, or another process broke it) is left as it is.
    static void unlock(pthread_mutex_t* mutex);

    // Process-shared, otherwise default attributes. Nothing here waits on or signals it:
    // it stays in the layouts for peers.
    static bool initialiseCondition(pthread_cond_t* condition);

    // Holds the lock for one scope when it could be taken.
    class Guard {
    public:
        explicit Guard(pthread_mutex_t* mutex);
        struct TryOnly {};
        Guard(pthread_mutex_t* mutex, TryOnly);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool locked() const { return mutex_ != nullptr; }

    private:
        pthread_mutex_t* mutex_ = nullptr;
    };

private:
    static bool acquire_(pthread_mutex_t* mutex, bool mayWait);
};

} // namespace ka::ipc::detail
