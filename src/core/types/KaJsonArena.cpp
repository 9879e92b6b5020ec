#include "core/types/KaJsonArena.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace kajson {

namespace {

constexpr std::size_t minimumChunkBytes = 1024;
// Chunks grow to this size and stay there: a large document takes a few
// dozen, and a small value kept from it holds no more than it needs.
constexpr std::size_t maximumChunkBytes = std::size_t(1) << 20;

} // namespace

Arena* Arena::create(std::size_t expectedBytes) {
    const std::size_t first = std::clamp(expectedBytes, minimumChunkBytes, maximumChunkBytes);
    return new Arena(first);
}

Arena::~Arena() {
    while (chunks_) {
        Chunk* previous = chunks_->previous;
        ::operator delete(chunks_);
        chunks_ = previous;
    }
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
    auto* chunk = static_cast<Chunk*>(::operator new(size));
    chunk->previous = chunks_;
    chunk->size = size;
    chunks_ = chunk;
    next_ = reinterpret_cast<char*>(chunk + 1);
    end_ = reinterpret_cast<char*>(chunk) + size;
    nextChunkBytes_ = std::min(nextChunkBytes_ * 2, maximumChunkBytes);
}

} // namespace kajson
