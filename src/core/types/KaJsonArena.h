#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>

namespace kajson {

// Storage for the objects and arrays of one parsed document: their records
// and member and element blocks are carved from a few large chunks instead
// of one heap block each, and nothing is freed until the arena goes.
//
// Every object or array record carved from it holds one reference, so a
// value moved out of its document keeps the arena alive and the arena dies
// with the last of its values. There is no cache of chunks beyond the arena:
// a leaked value leaks its arena, which stays visible to leak checkers.
//
// While the parser builds the document it is the only user, and counting
// and carving take no atomic operation or lock; afterwards, references are
// atomic and a block grown by a later edit is carved under a lock.
class Arena {
public:
    // A new arena holding one reference, the builder's, in its building phase.
    static Arena* create(std::size_t expectedBytes);

    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void retain() noexcept {
        if (building_)
            references_.store(references_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            references_.fetch_add(1, std::memory_order_relaxed);
    }
    // Drops count references; the last one frees the arena.
    void release(std::size_t count = 1) noexcept;
    // Ends the building phase: from here on other threads may hold values.
    // root is the record of the parsed document's root, or null.
    void finishBuilding(const void* root) noexcept {
        root_ = root;
        building_ = false;
    }

    void* allocate(std::size_t bytes, std::size_t alignment);

    // A text buffer on the heap owned by a string in the document being built,
    // noted where the string reaches its final place.
    void noteHeapText(char* data, std::size_t bytes);
    // Called whenever writable access to one of the arena's records is handed
    // out: from then on a value may have been taken out of the document or
    // a noted text replaced, and the document is released member by member.
    void noteEdited() noexcept {
        if (!edited_.load(std::memory_order_relaxed))
            edited_.store(true, std::memory_order_relaxed);
    }
    // True when record is the root of a document nobody had writable access
    // to: its tree is then exactly what the parser built, every record of the
    // arena lies in it and every heap text in it was noted.
    bool holdsUneditedRoot(const void* record) const noexcept {
        return record == root_ && !building_ && !edited_.load(std::memory_order_relaxed);
    }
    // Releases such a document in one step: frees the noted texts and the
    // arena with every record, running no destructor of a member.
    void releaseUneditedDocument() noexcept;

private:
    struct Chunk {
        Chunk* previous;
        std::size_t size;
    };
    struct HeapText {
        char* data;
        std::size_t bytes;
    };
    // Noted texts in blocks carved from the arena itself.
    struct HeapTextBlock {
        static constexpr std::size_t capacity = 254;
        HeapTextBlock* previous;
        std::size_t count;
        HeapText texts[capacity];
    };

    explicit Arena(std::size_t firstChunkBytes) noexcept : nextChunkBytes_(firstChunkBytes) {}
    ~Arena();

    void* carve_(std::size_t bytes, std::size_t alignment);
    void addChunk_(std::size_t atLeast);

    std::atomic<std::size_t> references_{1};
    bool building_ = true;
    std::atomic<bool> edited_{false};
    const void* root_ = nullptr;
    HeapTextBlock* heapTexts_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    Chunk* chunks_ = nullptr;
    std::size_t nextChunkBytes_;
    std::mutex lock_;
};

// Allocator of the member and element blocks: carves from its arena, or
// uses the heap when it has none. It never moves to another container (not
// on assignment, swap or copy), so a block always lies in the arena of the
// record that owns the container, and that record's reference keeps it.
template <typename T>
class ArenaAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;

    ArenaAllocator() noexcept = default;
    explicit ArenaAllocator(Arena* arena) noexcept : arena_(arena) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

    T* allocate(std::size_t count) {
        if (arena_)
            return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T)));
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }
    // Arena blocks go with their arena.
    void deallocate(T* pointer, std::size_t) noexcept {
        if (!arena_)
            ::operator delete(pointer);
    }
    // A copy of a container lies on the heap, whatever the original's storage.
    ArenaAllocator select_on_container_copy_construction() const noexcept { return ArenaAllocator(); }

    Arena* arena() const noexcept { return arena_; }

    template <typename U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return arena_ == other.arena();
    }

private:
    Arena* arena_ = nullptr;
};

} // namespace kajson
