#pragma once

#include <chrono>
#include <pthread.h>

namespace ka::ipc::detail {

// The process-shared mutexes inside shared objects. Objects made here hold robust ones,
// so a process that dies holding one never blocks the others: the next locker takes the
// lock over. Every wait is bounded; a caller that gets no lock takes its failure path
// instead of hanging on a stopped peer.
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
class RobustMutex {
public:
    static constexpr std::chrono::milliseconds kLockWait{2000};

    // Process-shared and robust, otherwise default attributes.
    static bool initialise(pthread_mutex_t* mutex);
    static bool lock(pthread_mutex_t* mutex, std::chrono::milliseconds wait = kLockWait);
    static bool tryLock(pthread_mutex_t* mutex);
    // Releases a lock this thread holds; a lock word that no longer says so (the memory
    // changed under the lock) is left as it is.
    static void unlock(pthread_mutex_t* mutex);

    // Process-shared, otherwise default attributes. Nothing here waits on or signals it:
    // it stays in the layouts for peers.
    static bool initialiseCondition(pthread_cond_t* condition);

    // Holds the lock for one scope when it could be taken.
    class Guard {
    public:
        explicit Guard(pthread_mutex_t* mutex, std::chrono::milliseconds wait = kLockWait);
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
    static bool acquire_(pthread_mutex_t* mutex, const std::chrono::milliseconds* wait);
};

} // namespace ka::ipc::detail
