#pragma once

#include <pthread.h>

// The framework's mutual-exclusion lock: a thin layer over POSIX mutexes, plain
// (mode 0, the default) or recursive (mode 1). Callers pair lock and unlock
// themselves; there is no scoped locker.
class KaMutex {
public:
    enum Mode : int { Plain = 0, Recursive = 1 };

    explicit KaMutex(int mode = Plain) : mode_(mode) {}

    KaMutex(const KaMutex&) = delete;
    KaMutex& operator=(const KaMutex&) = delete;

    // Throws std::system_error with the POSIX code when the mutex cannot be locked.
    void lock();
    void unlock();

    int mode() const { return mode_; }

private:
    pthread_mutex_t& selected_() { return mode_ == Recursive ? recursive_ : plain_; }

    int mode_;
    pthread_mutex_t plain_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t recursive_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};
