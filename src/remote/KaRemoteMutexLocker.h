#pragma once

#include "core/runtime/KaMutex.h"

// Holds a KaMutex for one scope, so that an exception cannot leave it locked.
class KaRemoteMutexLocker {
public:
    explicit KaRemoteMutexLocker(KaMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~KaRemoteMutexLocker() { mutex_.unlock(); }
    KaRemoteMutexLocker(const KaRemoteMutexLocker&) = delete;
    KaRemoteMutexLocker& operator=(const KaRemoteMutexLocker&) = delete;

private:
    KaMutex& mutex_;
};
