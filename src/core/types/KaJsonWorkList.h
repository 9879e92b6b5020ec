#pragma once

// A per-thread work list for the walks over JSON values that avoid recursion
// (deep copy, release, parse, write). Its buffer is kept between walks, so
// releasing a large value never frees a large block of its own at the end.
// That matters to glibc: freeing a block of 64 KiB or more merges every small
// block freed so far and hands the top of the heap back to the kernel, so the
// next value of the same size would fault its pages in again.

#include <cstddef>
#include <vector>

namespace kajson {

template <typename Item>
class WorkList {
public:
    // The thread's kept list when it is free, else (a walk inside a walk, or
    // a walk after the thread's kept lists were freed at its end) the
    // caller's own list.
    explicit WorkList(std::vector<Item>& local) : items_(claim(local)) {}
    ~WorkList() {
        items_.clear();
        Kept& kept = keptList();
        if (&items_ != kept.list)
            return;
        if (items_.capacity() > maxKeptItems)
            std::vector<Item>().swap(items_);
        kept.inUse = false;
    }
    WorkList(const WorkList&) = delete;
    WorkList& operator=(const WorkList&) = delete;

    std::vector<Item>& items() { return items_; }

private:
    // Up to 1 MiB of items is kept for the next walk; a list grown past that
    // is given back.
    static constexpr std::size_t maxKeptItems = (1u << 20) / sizeof(Item);

    // Plain data, so it stays readable while the thread (or, for the main
    // thread, the process) ends and runs destructors that may still walk
    // values: the list itself is freed by ListOwner and marked gone.
    struct Kept {
        std::vector<Item>* list = nullptr;
        bool inUse = false;
        bool gone = false;
    };
    struct ListOwner {
        ~ListOwner() {
            Kept& kept = keptList();
            delete kept.list;
            kept.list = nullptr;
            kept.gone = true;
        }
    };

    static Kept& keptList() {
        thread_local Kept kept;
        return kept;
    }
    static std::vector<Item>& claim(std::vector<Item>& local) {
        Kept& kept = keptList();
        if (kept.inUse || kept.gone)
            return local;
        if (!kept.list) {
            thread_local ListOwner owner;
            (void)owner;
            kept.list = new std::vector<Item>();
        }
        kept.inUse = true;
        return *kept.list;
    }

    std::vector<Item>& items_;
};

} // namespace kajson
