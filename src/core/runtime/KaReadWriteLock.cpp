/*
 * In mode 0 every successful lock call adds one hold to a table private to the calling thread, and
 * unlock reads that table to decide which count to lower before it gives the rwlock back. Since a
 * thread touches only its own table, the counting needs no lock. In mode 1 the table is left out:
 * each call goes straight to the recursive mutex, which does its own nesting.
 */
#include "core/runtime/KaReadWriteLock.h"

#include <system_error>

namespace {

// Frees a thread's hold table when the thread ends. The table itself is reached
// through a trivially destructible pointer so that a lock used during thread
// teardown (after this holder is gone) still finds a table instead of a dead one.
template <typename Table>
struct HoldTableReleaser {
    // Points at the thread's table pointer rather than at the table, because the releaser is built
    // while that pointer is still null and must find whatever table is there when the thread ends.
    Table** slot;
    ~HoldTableReleaser() {
        delete *slot;
        *slot = nullptr;
    }
};

} // namespace

KaReadWriteLock::KaReadWriteLock(int mode) : mode_(mode) {
    pthread_rwlock_init(&rwlock_, nullptr);
}

KaReadWriteLock::~KaReadWriteLock() {
    if (mode_ != Recursive)
        pthread_rwlock_destroy(&rwlock_);
}

KaReadWriteLock::HoldTable_& KaReadWriteLock::threadLockStates_() {
    static thread_local HoldTable_* table = nullptr;
    static thread_local HoldTableReleaser<HoldTable_> releaser{&table};
    if (table == nullptr) {
        (void)releaser;
        table = new HoldTable_();
        table->reserve(8);
    }
    return *table;
}

KaReadWriteLock::HoldEntry_* KaReadWriteLock::findHold_(HoldTable_& table, const KaReadWriteLock* lock) {
    for (HoldEntry_& entry : table) {
        if (entry.lock == lock)
            return &entry;
    }
    return nullptr;
}

void KaReadWriteLock::lockRecursive_() {
    const int result = pthread_mutex_lock(&recursive_);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "KaReadWriteLock");
}

void KaReadWriteLock::countHold_(bool write) {
    HoldTable_& table = threadLockStates_();
    HoldEntry_* entry = findHold_(table, this);
    // The push may move the whole table, so a pointer from findHold_ holds only until the next
    // entry is added.
    if (entry == nullptr) {
        table.push_back(HoldEntry_{this, ThreadLockState{}});
        entry = &table.back();
    }
    if (write)
        ++entry->state.writeHolds;
    else
        ++entry->state.readHolds;
}

void KaReadWriteLock::lockForRead() {
    if (mode_ == Recursive) {
        lockRecursive_();
        return;
    }
    const int result = pthread_rwlock_rdlock(&rwlock_);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "KaReadWriteLock::lockForRead");
    countHold_(false);
}

void KaReadWriteLock::lockForWrite() {
    if (mode_ == Recursive) {
        lockRecursive_();
        return;
    }
    const int result = pthread_rwlock_wrlock(&rwlock_);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "KaReadWriteLock::lockForWrite");
    countHold_(true);
}

void KaReadWriteLock::unlock() {
    if (mode_ == Recursive) {
        pthread_mutex_unlock(&recursive_);
        return;
    }
    HoldTable_& table = threadLockStates_();
    HoldEntry_* entry = findHold_(table, this);
    if (entry == nullptr)
        return;
    bool release = true;
    // One call gives back one hold. After two lockForRead calls readHolds is 2: the first unlock
    // leaves 1 and keeps the entry, the second reaches 0 and drops it, and each releases the
    // rwlock once.
    if (entry->state.writeHolds > 0)
        --entry->state.writeHolds;
    else if (entry->state.readHolds > 0)
        --entry->state.readHolds;
    else
        release = false;
    // The last entry fills the gap, so [A, B, C] without A becomes [C, B]; findHold_ scans the
    // whole table, so order is free. The entry must not be read after this, which is why the
    // decision is already in release.
    if (entry->state.writeHolds == 0 && entry->state.readHolds == 0) {
        *entry = table.back();
        table.pop_back();
    }
    if (release)
        pthread_rwlock_unlock(&rwlock_);
}

// Mode 1 counts nothing, so there the result is zeros whatever the thread holds.
KaReadWriteLock::ThreadLockState KaReadWriteLock::threadLockState() const {
    HoldTable_& table = threadLockStates_();
    const HoldEntry_* entry = findHold_(table, this);
    return entry ? entry->state : ThreadLockState{};
}
