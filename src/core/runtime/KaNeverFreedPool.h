#pragma once

#include <mutex>
#include <vector>

// Records that are made in chunks and never given back to the heap: a record handed
// back waits on a free list for its next user. Since its memory stays valid for good,
// any thread may still read a record it once held; the record itself must tell whose
// it is now (a serial, a generation). `Next` is the record's link, used only while the
// record is free, under the pool's lock.
template <typename T, T* T::*Next, int kPerChunk>
class KaNeverFreedPool {
public:
    T* take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_ == nullptr)
            grow_();
        T* record = free_;
        free_ = record->*Next;
        record->*Next = nullptr;
        return record;
    }

    void giveBack(T* record) {
        std::lock_guard<std::mutex> lock(mutex_);
        record->*Next = free_;
        free_ = record;
    }

private:
    void grow_() {
        auto* chunk = new T[kPerChunk];
        chunks_.push_back(chunk);
        for (int i = 0; i < kPerChunk; ++i) {
            chunk[i].*Next = free_;
            free_ = &chunk[i];
        }
    }

    std::mutex mutex_;
    T* free_ = nullptr;
    std::vector<T*> chunks_; // kept so every record stays reachable
};
