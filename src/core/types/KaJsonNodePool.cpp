#include "core/types/KaJsonNodePool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KAJSON_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAJSON_POOL_POISON 1
#endif
#endif

#if defined(KAJSON_POOL_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace kajson {

namespace {

constexpr std::size_t classCount = NodePool::maxBlockSize / NodePool::granularity;
constexpr std::size_t slabSize = 256 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

std::size_t classOf(std::size_t size) {
    return (size - 1) / NodePool::granularity;
}

std::size_t blockSizeOf(std::size_t sizeClass) {
    return (sizeClass + 1) * NodePool::granularity;
}

void poison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) {
#if defined(KAJSON_POOL_POISON)
    ASAN_POISON_MEMORY_REGION(block, size);
#endif
}

void unpoison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) {
#if defined(KAJSON_POOL_POISON)
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
}

// Space not yet cut into blocks.
struct Region {
    char* next = nullptr;
    char* end = nullptr;

    void* cut(std::size_t size) {
        if (static_cast<std::size_t>(end - next) < size)
            return nullptr;
        void* block = next;
        next += size;
        unpoison(block, size);
        return block;
    }
};

// Blocks and space of ended threads, and every slab ever made (which keeps
// all pool memory reachable).
struct SharedPool {
    std::mutex mutex;
    // Whole free lists handed over by ended threads, per block size.
    std::vector<FreeBlock*> lists[classCount];
    // Blocks freed one by one on threads whose own lists are gone.
    FreeBlock* loose[classCount] = {};
    // Lets threads skip the lock while there is nothing to take.
    std::atomic<bool> hasBlocks[classCount] = {};
    std::vector<Region> spareRegions;
    std::vector<void*> slabs;
    // Space for threads whose own lists are gone.
    Region region;

    // A region of fresh space, spare space of an ended thread first.
    // The caller holds the lock.
    Region takeRegion() {
        if (!spareRegions.empty()) {
            const Region spare = spareRegions.back();
            spareRegions.pop_back();
            return spare;
        }
        char* slab = static_cast<char*>(::operator new(slabSize));
        slabs.push_back(slab);
        poison(slab, slabSize);
        return Region{slab, slab + slabSize};
    }

    // One whole list of the size, or null. The caller holds the lock.
    FreeBlock* takeList(std::size_t sizeClass) {
        FreeBlock* list = nullptr;
        if (loose[sizeClass]) {
            list = std::exchange(loose[sizeClass], nullptr);
        } else if (!lists[sizeClass].empty()) {
            list = lists[sizeClass].back();
            lists[sizeClass].pop_back();
        }
        hasBlocks[sizeClass].store(loose[sizeClass] || !lists[sizeClass].empty(), std::memory_order_relaxed);
        return list;
    }
};

SharedPool& sharedPool() {
    // Never destroyed: blocks are freed until the very end of the process.
    static SharedPool* const pool = new SharedPool;
    return *pool;
}

// A thread's own lists: plain data, readable while the thread ends.
struct ThreadLists {
    FreeBlock* heads[classCount];
    Region region;
    bool registered;
    bool gone;
};

constinit thread_local ThreadLists threadLists{};

// Hands the thread's lists and space to the shared pool when it ends.
struct ThreadListsOwner {
    ~ThreadListsOwner() {
        SharedPool& shared = sharedPool();
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (std::size_t sizeClass = 0; sizeClass < classCount; ++sizeClass) {
            if (FreeBlock* list = std::exchange(threadLists.heads[sizeClass], nullptr)) {
                shared.lists[sizeClass].push_back(list);
                shared.hasBlocks[sizeClass].store(true, std::memory_order_relaxed);
            }
        }
        if (threadLists.region.next != threadLists.region.end)
            shared.spareRegions.push_back(threadLists.region);
        threadLists.region = Region{};
        threadLists.registered = false;
        threadLists.gone = true;
    }
};

void registerThread() {
    thread_local ThreadListsOwner owner;
    (void)owner;
    threadLists.registered = true;
}

void* popBlock(FreeBlock*& head, std::size_t size) {
    FreeBlock* block = head;
    unpoison(block, size);
    head = block->next;
    // A list handed back by a freed document runs through memory far beyond
    // the cache: fetch the next block while this one is being filled.
    __builtin_prefetch(head, 1);
    return block;
}

void pushBlock(FreeBlock*& head, void* memory, std::size_t size) {
    FreeBlock* block = static_cast<FreeBlock*>(memory);
    block->next = head;
    head = block;
    poison(block, size);
}

void* allocateShared(std::size_t sizeClass, std::size_t size) {
    SharedPool& shared = sharedPool();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.loose[sizeClass])
        shared.loose[sizeClass] = shared.takeList(sizeClass);
    if (shared.loose[sizeClass]) {
        void* block = popBlock(shared.loose[sizeClass], size);
        shared.hasBlocks[sizeClass].store(shared.loose[sizeClass] || !shared.lists[sizeClass].empty(),
                                          std::memory_order_relaxed);
        return block;
    }
    if (void* block = shared.region.cut(size))
        return block;
    shared.region = shared.takeRegion();
    return shared.region.cut(size);
}

void* allocateSlow(std::size_t sizeClass, std::size_t size) {
    if (threadLists.gone)
        return allocateShared(sizeClass, size);
    if (!threadLists.registered)
        registerThread();
    SharedPool& shared = sharedPool();
    if (shared.hasBlocks[sizeClass].load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        threadLists.heads[sizeClass] = shared.takeList(sizeClass);
    }
    if (threadLists.heads[sizeClass])
        return popBlock(threadLists.heads[sizeClass], size);
    if (void* block = threadLists.region.cut(size))
        return block;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        threadLists.region = shared.takeRegion();
    }
    return threadLists.region.cut(size);
}

void deallocateShared(std::size_t sizeClass, void* block, std::size_t size) {
    SharedPool& shared = sharedPool();
    std::lock_guard<std::mutex> lock(shared.mutex);
    pushBlock(shared.loose[sizeClass], block, size);
    shared.hasBlocks[sizeClass].store(true, std::memory_order_relaxed);
}

} // namespace

void* NodePool::allocate(std::size_t size) {
    const std::size_t sizeClass = classOf(size);
    const std::size_t blockSize = blockSizeOf(sizeClass);
    FreeBlock*& head = threadLists.heads[sizeClass];
    if (head)
        return popBlock(head, blockSize);
    return allocateSlow(sizeClass, blockSize);
}

void NodePool::deallocate(void* block, std::size_t size) noexcept {
    if (!block)
        return;
    const std::size_t sizeClass = classOf(size);
    const std::size_t blockSize = blockSizeOf(sizeClass);
    if (!threadLists.registered) [[unlikely]] {
        if (threadLists.gone) {
            deallocateShared(sizeClass, block, blockSize);
            return;
        }
        registerThread();
    }
    pushBlock(threadLists.heads[sizeClass], block, blockSize);
}

} // namespace kajson
