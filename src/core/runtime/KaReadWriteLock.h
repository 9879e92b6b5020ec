#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

// The framework's shared/exclusive lock. Mode 0 (the default) is a POSIX
// read-write lock that keeps, per thread, how many read and write holds the
// thread has, so that unlock() releases the right kind of hold and does nothing
// for a thread that holds none. Mode 1 is one recursive mutex for readers and
// writers alike.
//
// In mode 0 only read holds nest; a thread must not take the write side while it
// holds the lock in any way. A lock call that fails (for instance EDEADLK on such
// misuse) throws std::system_error and counts no hold.
class KaReadWriteLock {
public:
    enum Mode : int { ReadWrite = 0, Recursive = 1 };

    struct ThreadLockState {
        std::int32_t readHolds = 0;
        std::int32_t writeHolds = 0;
    };

    explicit KaReadWriteLock(int mode = ReadWrite);
    ~KaReadWriteLock();

    KaReadWriteLock(const KaReadWriteLock&) = delete;
    KaReadWriteLock& operator=(const KaReadWriteLock&) = delete;

    void lockForRead();
    void lockForWrite();
    void unlock();

    int mode() const { return mode_; }

    // The calling thread's holds on this lock (both 0 when it holds none).
    ThreadLockState threadLockState() const;

private:
    struct HoldEntry_ {
        const KaReadWriteLock* lock = nullptr;
        ThreadLockState state;
    };
    using HoldTable_ = std::vector<HoldEntry_>;

    static HoldTable_& threadLockStates_();
    static HoldEntry_* findHold_(HoldTable_& table, const KaReadWriteLock* lock);
    void countHold_(bool write);
    void lockRecursive_();

    int mode_;
    pthread_mutex_t recursive_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    pthread_rwlock_t rwlock_;
};
