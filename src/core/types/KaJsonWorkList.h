#pragma once

// A per-thread work list for the walks over JSON values that avoid recursion
// (deep copy, release). Its buffer is kept between walks, so releasing a
// large value never frees a large block of its own at the end. That matters
// to glibc: freeing a block of 64 KiB or more merges every small block freed
// so far and hands the top of the heap back to the kernel, so the next value
// of the same size would fault its pages in again.

#include <cstddef>
#include <vector>

namespace kajson {

template <typename Item>
class WorkList {
public:
    // The thread's list when it is free, else (a walk inside a walk) a list
    // of the caller's own.
    explicit WorkList(std::vector<Item>& local) : items_(claim(local)) {}
    ~WorkList() {
        items_.clear();
        if (&items_ == &shared()) {
            if (items_.capacity() > maxKeptItems)
                std::vector<Item>().swap(items_);
            inUse() = false;
        }
    }
    WorkList(const WorkList&) = delete;
    WorkList& operator=(const WorkList&) = delete;

    std::vector<Item>& items() { return items_; }

private:
    // Up to 1 MiB of items is kept for the next walk; a list grown past that
    // is given back.
    static constexpr std::size_t maxKeptItems = (1u << 20) / sizeof(Item);

    static std::vector<Item>& shared() {
        thread_local std::vector<Item> list;
        return list;
    }
    static bool& inUse() {
        thread_local bool used = false;
        return used;
    }
    static std::vector<Item>& claim(std::vector<Item>& local) {
        if (inUse())
            return local;
        inUse() = true;
        return shared();
    }

    std::vector<Item>& items_;
};

} // namespace kajson
