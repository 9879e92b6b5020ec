#pragma once

#include <cstddef>
#include <new>

// Storage for the records of queued slot calls. A record is made on the sending
// thread and freed on the receiving one, where the allocator's per-thread caches do
// not help: each thread keeps its own blocks, and blocks freed on another thread go
// back to their maker in batches through a lock-free return list, taken in one step
// when the maker runs out. Records larger than a block use the ordinary heap.
//
// A thread that ends leaves its cache (and every block still in flight) to the next
// thread that needs one, so blocks freed after their maker ended are reused too.
class KaCallRecordPool {
public:
    // Payload bytes of a pooled block; larger records come from the heap.
    static constexpr std::size_t kBlockBytes = 128;
    // Free blocks a thread keeps at most; further ones go back to the heap.
    static constexpr int kMaxKeptBlocks = 1024;

    // Memory for a record of `bytes`, aligned for any standard type.
    static void* allocate(std::size_t bytes);
    // Gives the memory of a record back, from any thread. Blocks of another thread
    // wait in a small batch of the calling thread, given back when it fills, when
    // the thread's loop goes to sleep (returnHeldBlocks) or when the thread ends.
    static void release(void* record) noexcept;
    // Gives the calling thread's batch of other threads' blocks back now.
    static void returnHeldBlocks() noexcept;
    // Free blocks the calling thread holds ready to hand out (its own list only).
    static int keptBlocksOfThisThread();
};

// Gives a record type its storage from the pool: `new` and `delete` of the type
// (also inside std::function) then go through it. A record aligned beyond what the
// pool gives (a parameter type with a large alignas) keeps to the ordinary heap.
struct KaPooledCallRecord {
    static void* operator new(std::size_t bytes) { return KaCallRecordPool::allocate(bytes); }
    static void operator delete(void* record) noexcept { KaCallRecordPool::release(record); }
    static void* operator new(std::size_t bytes, std::align_val_t alignment) {
        return ::operator new(bytes, alignment);
    }
    static void operator delete(void* record, std::align_val_t alignment) noexcept {
        ::operator delete(record, alignment);
    }
};
