#include "core/types/KaJsonArena.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KALYX_JSON_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALYX_JSON_ARENA_ASAN 1
#endif
#endif
#if KALYX_JSON_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kajson {

namespace {

constexpr std::size_t minimumChunkBytes = 1024;
// Chunks grow to this size and stay there: a large document takes a few
// dozen, and a small value kept from it holds no more than it needs.
constexpr std::size_t maximumChunkBytes = std::size_t(1) << 20;

// Full-size chunks of released arenas kept per thread for the next document.
// Without them, releasing a large document frees every chunk at once, glibc
// finds a large free area at the top of the heap and gives it back to the
// kernel, and the next document of that size faults all its pages in again.
// Keeping the newest few (those nearest the top) keeps the area below them
// in the heap. Only chunks of released arenas are kept: a leaked value still
// leaks its arena's chunks, where leak checkers see them.
constexpr std::size_t maxKeptChunks = 4;

struct KeptChunks {
    void* chunks[maxKeptChunks] = {};
    std::size_t count = 0;
    // Set once the thread's kept chunks were freed at its end; arenas
    // released after that free their chunks directly.
    bool gone = false;
};

void poison(void* chunk) {
#if KALYX_JSON_ARENA_ASAN
    ASAN_POISON_MEMORY_REGION(chunk, maximumChunkBytes);
#else
    (void)chunk;
#endif
}

void unpoison(void* chunk) {
#if KALYX_JSON_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(chunk, maximumChunkBytes);
#else
    (void)chunk;
#endif
}

// Plain data, readable while the thread ends; KeptChunksOwner frees them.
KeptChunks& keptChunks() {
    thread_local KeptChunks kept;
    return kept;
}

struct KeptChunksOwner {
    ~KeptChunksOwner() {
        KeptChunks& kept = keptChunks();
        for (std::size_t i = 0; i < kept.count; ++i) {
            unpoison(kept.chunks[i]);
            ::operator delete(kept.chunks[i]);
        }
        kept.count = 0;
        kept.gone = true;
    }
};

void* newChunk(std::size_t size) {
    KeptChunks& kept = keptChunks();
    if (size == maximumChunkBytes && kept.count > 0) {
        void* chunk = kept.chunks[--kept.count];
        unpoison(chunk);
        return chunk;
    }
    return ::operator new(size);
}

void freeChunk(void* chunk, std::size_t size) {
    KeptChunks& kept = keptChunks();
    if (size == maximumChunkBytes && !kept.gone && kept.count < maxKeptChunks) {
        thread_local KeptChunksOwner owner;
        (void)owner;
        poison(chunk);
        kept.chunks[kept.count++] = chunk;
        return;
    }
    ::operator delete(chunk);
}

} // namespace

Arena* Arena::create(std::size_t expectedBytes) {
    const std::size_t first = std::clamp(expectedBytes, minimumChunkBytes, maximumChunkBytes);
    return new Arena(first);
}

// Newest chunks first: those are kept, the older ones freed.
Arena::~Arena() {
    while (chunks_) {
        Chunk* previous = chunks_->previous;
        freeChunk(chunks_, chunks_->size);
        chunks_ = previous;
    }
}

void Arena::noteHeapText(char* data, std::size_t bytes) {
    if (!heapTexts_ || heapTexts_->count == HeapTextBlock::capacity) {
        auto* block = static_cast<HeapTextBlock*>(carve_(sizeof(HeapTextBlock), alignof(HeapTextBlock)));
        block->previous = heapTexts_;
        block->count = 0;
        heapTexts_ = block;
    }
    heapTexts_->texts[heapTexts_->count++] = HeapText{data, bytes};
}

void Arena::releaseUneditedDocument() noexcept {
    // Freed as the strings' own destructors would free them.
    std::allocator<char> textAllocator;
    for (HeapTextBlock* block = heapTexts_; block; block = block->previous)
        for (std::size_t i = 0; i < block->count; ++i)
            textAllocator.deallocate(block->texts[i].data, block->texts[i].bytes);
    heapTexts_ = nullptr;
    release(references_.load(std::memory_order_relaxed));
}

void Arena::release(std::size_t count) noexcept {
    if (building_) {
        const std::size_t left = references_.load(std::memory_order_relaxed) - count;
        references_.store(left, std::memory_order_relaxed);
        if (left == 0)
            delete this;
        return;
    }
    // The last release must see every other holder's writes into the blocks.
    if (references_.fetch_sub(count, std::memory_order_acq_rel) == count)
        delete this;
}

void* Arena::allocate(std::size_t bytes, std::size_t alignment) {
    if (building_)
        return carve_(bytes, alignment);
    std::lock_guard<std::mutex> guard(lock_);
    return carve_(bytes, alignment);
}

void* Arena::carve_(std::size_t bytes, std::size_t alignment) {
    auto aligned = [alignment](char* at) {
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        return reinterpret_cast<char*>((address + alignment - 1) & ~(std::uintptr_t(alignment) - 1));
    };
    char* start = aligned(next_);
    if (!next_ || start + bytes > end_) {
        addChunk_(bytes + alignment);
        start = aligned(next_);
    }
    next_ = start + bytes;
    return start;
}

void Arena::addChunk_(std::size_t atLeast) {
    const std::size_t size = std::max(nextChunkBytes_, atLeast + sizeof(Chunk));
    auto* chunk = static_cast<Chunk*>(newChunk(size));
    chunk->previous = chunks_;
    chunk->size = size;
    chunks_ = chunk;
    next_ = reinterpret_cast<char*>(chunk + 1);
    end_ = reinterpret_cast<char*>(chunk) + size;
    nextChunkBytes_ = std::min(nextChunkBytes_ * 2, maximumChunkBytes);
}

} // namespace kajson
