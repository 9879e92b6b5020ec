#include "core/object/KaCallRecordPool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

struct Cache;

// A block is a header line followed by its record. The header is written once, when the
// block is made, and only read after that, so the sending and the receiving thread can
// both keep it; the record starts a line of its own, so a record of up to one line is one
// line the two threads pass between them per call instead of two or three.
constexpr std::size_t kLineBytes = 64;
constexpr std::align_val_t kLineAlignment{kLineBytes};

// Blocks of one line and of kBlockBytes, each kept on a list of its own.
constexpr int kClasses = 2;
constexpr std::size_t kClassBytes[kClasses] = {kLineBytes, KaCallRecordPool::kBlockBytes};
static_assert(KaCallRecordPool::kBlockBytes > kLineBytes);

struct alignas(kLineBytes) Header {
    Cache* home = nullptr; // the cache that made it; null for heap records
    int sizeClass = -1;    // -1 for heap records
};
static_assert(sizeof(Header) == kLineBytes);

void* recordOf(Header* block) {
    return block + 1;
}

Header* headerOf(void* record) {
    return static_cast<Header*>(record) - 1;
}

// While a block is free its record holds the next free block: the owner writes it into
// a record it will write again when it hands the block out, and a releasing thread into
// a record it has just used.
Header*& nextOf(Header* block) {
    return *static_cast<Header**>(recordOf(block));
}

Header* makeBlock(Cache* home, int sizeClass, std::size_t bytes) {
    void* memory = ::operator new(sizeof(Header) + bytes, kLineAlignment);
    return new (memory) Header{home, sizeClass};
}

void freeBlock(Header* block) {
    ::operator delete(block, kLineAlignment);
}

struct Cache {
    std::atomic<Header*> returned{nullptr}; // pushed by other threads, taken whole by the owner
    Header* kept[kClasses] = {};            // the owner's own free blocks, per class
    int keptCount = 0;                      // of both classes
    Cache* nextOrphan = nullptr;            // while no thread owns the cache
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
        Header* next = nextOf(block);
        freeBlock(block);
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
        for (Header*& list : cache->kept) {
            freeChain(list);
            list = nullptr;
        }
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
        freeBlock(block);
        return;
    }
    Header*& list = cache->kept[block->sizeClass];
    nextOf(block) = list;
    list = block;
    ++cache->keptCount;
}

// Moves the blocks other threads gave back onto the owner's lists.
void reclaimReturned(Cache* cache) {
    Header* block = cache->returned.exchange(nullptr, std::memory_order_acquire);
    while (block != nullptr) {
        Header* next = nextOf(block);
        keep(cache, block);
        block = next;
    }
}

void pushReturned(Cache* home, Header* first, Header* last) {
    Header* head = home->returned.load(std::memory_order_relaxed);
    do {
        nextOf(last) = head;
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
    nextOf(block) = batch.first;
    batch.first = block;
    if (batch.last == nullptr)
        batch.last = block;
    if (++batch.count >= kReturnBatch)
        flushReturns();
}

int classFor(std::size_t bytes) {
    for (int sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
        if (bytes <= kClassBytes[sizeClass])
            return sizeClass;
    }
    return -1;
}

Header* takeKept(Cache* cache, int sizeClass) {
    Header* block = cache->kept[sizeClass];
    if (block == nullptr) {
        reclaimReturned(cache);
        block = cache->kept[sizeClass];
        if (block == nullptr)
            return nullptr;
    }
    Header* following = nextOf(block);
    cache->kept[sizeClass] = following;
    --cache->keptCount;
    // The next record is most likely on the receiving thread's processor still: asking
    // for it now lets that transfer overlap this call instead of stalling the next one.
    if (following != nullptr)
        __builtin_prefetch(recordOf(following), 1);
    return block;
}

} // namespace

void* KaCallRecordPool::allocate(std::size_t bytes) {
    const int sizeClass = classFor(bytes);
    Cache* cache = sizeClass >= 0 ? threadCache() : nullptr;
    if (cache == nullptr)
        return recordOf(makeBlock(nullptr, -1, bytes));
    Header* block = takeKept(cache, sizeClass);
    if (block == nullptr)
        block = makeBlock(cache, sizeClass, kClassBytes[sizeClass]);
    return recordOf(block);
}

void KaCallRecordPool::release(void* record) noexcept {
    if (record == nullptr)
        return;
    Header* block = headerOf(record);
    Cache* home = block->home;
    if (home == nullptr) {
        freeBlock(block);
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
