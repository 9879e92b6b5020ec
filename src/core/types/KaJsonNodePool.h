#pragma once

// Small fixed-size blocks for JSON storage (map nodes, object and array
// records). A large document is hundreds of thousands of such blocks; taken
// one by one from malloc, their allocation, glibc's merging of freed chunks
// and the release at the end of a round cost about as much as the parse.
//
// Each thread keeps one free list per block size, carved from large slabs. A
// block freed on another thread joins that thread's list; a thread's lists go
// to a shared pool when it ends, and threads whose lists run dry take from
// that pool before carving. Slabs are never returned: they stay listed in a
// registry, so their memory stays reachable. Under AddressSanitizer free
// blocks are poisoned, so a use after free is still reported.

#include <cstddef>

namespace kajson {

class NodePool {
public:
    // Blocks are served for sizes up to this; larger requests use operator new.
    static constexpr std::size_t maxBlockSize = 128;
    static constexpr std::size_t granularity = 8;

    static bool serves(std::size_t size, std::size_t alignment) {
        return size > 0 && size <= maxBlockSize && alignment <= granularity;
    }

    // A block of at least size bytes (serves(size) must hold).
    static void* allocate(std::size_t size);
    // Gives back a block of allocate(size); the size must be the same.
    static void deallocate(void* block, std::size_t size) noexcept;
};

} // namespace kajson
