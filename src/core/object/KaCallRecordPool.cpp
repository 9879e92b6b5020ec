#include "core/object/KaCallRecordPool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

struct Cache;

// In front of every record: the cache that made it (null for heap records) and,
// while the block is free, the next free block.
struct alignas(alignof(std::max_align_t)) Header {
    Cache* home = nullptr;
    Header* next = nullptr;
};

struct Cache {
    std::atomic<Header*> returned{nullptr}; // pushed by other threads, taken whole by the owner
    Header* kept = nullptr;                 // the owner's own free blocks
    int keptCount = 0;
    Cache* nextOrphan = nullptr; // while no thread owns the cache
};

// Caches of threads that ended, waiting for a new owner; never freed, so a block
// freed after its maker ended always finds its cache.
struct Orphans {
    std::mutex mutex;
    Cache* first = nullptr;
};

Orphans& orphans() {
    static auto* list = new Orphans();
    return *list;
}

constexpr int kUnbound = 0;
constexpr int kBound = 1;
constexpr int kEnded = 2; // the thread's teardown released its cache: heap only from here on

// Trivially destructible, so that records freed during the thread's teardown (after
// the releaser ran) still read a valid state.
thread_local Cache* localCache = nullptr;
thread_local int localState = kUnbound;

void freeChain(Header* block) {
    while (block != nullptr) {
        Header* next = block->next;
        ::operator delete(block);
        block = next;
    }
}

struct CacheReleaser {
    ~CacheReleaser() {
        Cache* cache = localCache;
        localCache = nullptr;
        localState = kEnded;
        if (cache == nullptr)
            return;
        freeChain(cache->kept);
        cache->kept = nullptr;
        cache->keptCount = 0;
        Orphans& list = orphans();
        std::lock_guard<std::mutex> lock(list.mutex);
        cache->nextOrphan = list.first;
        list.first = cache;
    }
};

Cache* adoptCache() {
    {
        Orphans& list = orphans();
        std::lock_guard<std::mutex> lock(list.mutex);
        if (Cache* cache = list.first) {
            list.first = cache->nextOrphan;
            cache->nextOrphan = nullptr;
            return cache;
        }
    }
    return new Cache();
}

Cache* threadCache() {
    if (localState == kBound)
        return localCache;
    if (localState == kEnded)
        return nullptr;
    static thread_local CacheReleaser releaser;
    (void)releaser;
    localCache = adoptCache();
    localState = kBound;
    return localCache;
}

void keep(Cache* cache, Header* block) {
    if (cache->keptCount >= KaCallRecordPool::kMaxKeptBlocks) {
        ::operator delete(block);
        return;
    }
    block->next = cache->kept;
    cache->kept = block;
    ++cache->keptCount;
}

// Moves the blocks other threads gave back onto the owner's list.
void reclaimReturned(Cache* cache) {
    Header* block = cache->returned.exchange(nullptr, std::memory_order_acquire);
    while (block != nullptr) {
        Header* next = block->next;
        keep(cache, block);
        block = next;
    }
}

Header* headerOf(void* record) {
    return static_cast<Header*>(record) - 1;
}

void pushReturned(Cache* home, Header* first, Header* last) {
    Header* head = home->returned.load(std::memory_order_relaxed);
    do {
        last->next = head;
    } while (!home->returned.compare_exchange_weak(head, first, std::memory_order_release, std::memory_order_relaxed));
}

// Blocks this thread freed for another thread's cache, given back together: one
// exchange on the maker's return list per batch instead of one per record.
constexpr int kReturnBatch = 32;

struct ReturnBatch {
    Cache* home = nullptr;
    Header* first = nullptr;
    Header* last = nullptr;
    int count = 0;
};

// Trivially destructible, like the cache state above.
thread_local ReturnBatch localReturns;
thread_local int returnsState = kUnbound;

void flushReturns() {
    ReturnBatch& batch = localReturns;
    if (batch.count == 0)
        return;
    pushReturned(batch.home, batch.first, batch.last);
    batch = ReturnBatch{};
}

struct ReturnsFlusher {
    ~ReturnsFlusher() {
        flushReturns();
        returnsState = kEnded;
    }
};

void returnToHome(Cache* home, Header* block) {
    if (returnsState != kBound) {
        if (returnsState == kEnded) {
            pushReturned(home, block, block); // the thread is ending: nothing would flush a batch
            return;
        }
        static thread_local ReturnsFlusher flusher;
        (void)flusher;
        returnsState = kBound;
    }
    ReturnBatch& batch = localReturns;
    if (batch.home != home) {
        flushReturns();
        batch.home = home;
    }
    block->next = batch.first;
    batch.first = block;
    if (batch.last == nullptr)
        batch.last = block;
    if (++batch.count >= kReturnBatch)
        flushReturns();
}

} // namespace

void* KaCallRecordPool::allocate(std::size_t bytes) {
    Cache* cache = bytes <= kBlockBytes ? threadCache() : nullptr;
    if (cache == nullptr) {
        auto* header = static_cast<Header*>(::operator new(sizeof(Header) + bytes));
        header->home = nullptr;
        return header + 1;
    }
    if (cache->kept == nullptr)
        reclaimReturned(cache);
    Header* block = cache->kept;
    if (block != nullptr) {
        cache->kept = block->next;
        --cache->keptCount;
    } else {
        block = static_cast<Header*>(::operator new(sizeof(Header) + kBlockBytes));
        block->home = cache;
    }
    block->next = nullptr;
    return block + 1;
}

void KaCallRecordPool::release(void* record) noexcept {
    if (record == nullptr)
        return;
    Header* block = headerOf(record);
    Cache* home = block->home;
    if (home == nullptr) {
        ::operator delete(block);
        return;
    }
    if (localState == kBound && localCache == home) {
        keep(home, block);
        return;
    }
    returnToHome(home, block);
}

void KaCallRecordPool::returnHeldBlocks() noexcept {
    if (returnsState == kBound)
        flushReturns();
}

int KaCallRecordPool::keptBlocksOfThisThread() {
    return localState == kBound ? localCache->keptCount : 0;
}
