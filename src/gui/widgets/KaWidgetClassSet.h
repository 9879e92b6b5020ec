#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <typeinfo>

// A small set of widget classes that declared something about themselves. Written while
// the program starts (each class declares itself from a static initialiser), read
// afterwards without a lock. Constant-initialised, so a declaration made from another
// file's static initialiser finds it ready.
class KaWidgetClassSet {
public:
    static constexpr std::size_t kLimit = 32;

    // False when the set is full: the class is then not in it, and is treated as any other.
    bool declare(const std::type_info& type) {
        const std::size_t at = count_.load(std::memory_order_relaxed);
        if (at >= kLimit)
            return false;
        types_[at] = &type;
        count_.store(at + 1, std::memory_order_release);
        return true;
    }

    bool contains(const std::type_info& type) const {
        const std::size_t count = count_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            if (*types_[i] == type)
                return true;
        }
        return false;
    }

private:
    std::array<const std::type_info*, kLimit> types_{};
    std::atomic<std::size_t> count_{0};
};
