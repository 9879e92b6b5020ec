#pragma once

#include <chrono>
#include <pthread.h>

namespace ka::ipc::detail {

// The process-shared mutexes inside shared objects. They are robust, so a process that
// dies holding one never blocks the others: the next locker takes the lock over and
// marks it consistent. Every wait is bounded; a caller that gets no lock takes its
// failure path instead of hanging on a stopped peer.
class RobustMutex {
public:
    static constexpr std::chrono::milliseconds kLockWait{2000};

    // Process-shared and robust, otherwise default attributes.
    static bool initialise(pthread_mutex_t* mutex);
    static bool lock(pthread_mutex_t* mutex, std::chrono::milliseconds wait = kLockWait);
    static bool tryLock(pthread_mutex_t* mutex);
    static void unlock(pthread_mutex_t* mutex);

    // Process-shared, otherwise default attributes.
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
    static bool settle_(pthread_mutex_t* mutex, int result);
};

} // namespace ka::ipc::detail
