#include "ipc/RobustMutex.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define KALYX_IPC_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KALYX_IPC_TSAN 1
#endif
#endif

#if KALYX_IPC_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace ka::ipc::detail {

namespace {

// ThreadSanitizer does not intercept pthread_mutex_clocklock: without these
// annotations it never sees the lock taken, reports every unlock as one of an unlocked
// mutex and every access the mutex guards as a race. A timed lock is told as a try.
void annotateLockStart(pthread_mutex_t* mutex) {
#if KALYX_IPC_TSAN
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#else
    (void)mutex;
#endif
}

void annotateLockEnd(pthread_mutex_t* mutex, int result) {
#if KALYX_IPC_TSAN
    const bool held = result == 0 || result == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, held ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                           0);
#else
    (void)mutex;
    (void)result;
#endif
}

} // namespace

bool RobustMutex::initialise(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return false;
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const bool ok = pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

bool RobustMutex::initialiseCondition(pthread_cond_t* condition) {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
        return false;
    pthread_condattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    const bool ok = pthread_cond_init(condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    return ok;
}

bool RobustMutex::lock(pthread_mutex_t* mutex, std::chrono::milliseconds wait) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total = deadline.tv_nsec + (wait.count() % 1000) * 1000000L;
    deadline.tv_sec += static_cast<time_t>(wait.count() / 1000 + total / 1000000000L);
    deadline.tv_nsec = total % 1000000000L;
    int result;
    annotateLockStart(mutex);
    do {
        result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    } while (result == EINTR);
    annotateLockEnd(mutex, result);
    return settle_(mutex, result);
}

bool RobustMutex::tryLock(pthread_mutex_t* mutex) {
    return settle_(mutex, pthread_mutex_trylock(mutex));
}

void RobustMutex::unlock(pthread_mutex_t* mutex) {
    pthread_mutex_unlock(mutex);
}

bool RobustMutex::settle_(pthread_mutex_t* mutex, int result) {
    if (result == 0)
        return true;
    if (result == EOWNERDEAD) {
        // The previous owner died inside its critical section. The data it guarded is
        // still laid out as fixed records, so going on is safe.
        pthread_mutex_consistent(mutex);
        return true;
    }
    return false;
}

RobustMutex::Guard::Guard(pthread_mutex_t* mutex, std::chrono::milliseconds wait) {
    if (mutex != nullptr && RobustMutex::lock(mutex, wait))
        mutex_ = mutex;
}

RobustMutex::Guard::Guard(pthread_mutex_t* mutex, TryOnly) {
    if (mutex != nullptr && RobustMutex::tryLock(mutex))
        mutex_ = mutex;
}

RobustMutex::Guard::~Guard() {
    if (mutex_ != nullptr)
        RobustMutex::unlock(mutex_);
}

} // namespace ka::ipc::detail
