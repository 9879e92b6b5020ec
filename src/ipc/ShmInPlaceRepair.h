#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ka::ipc::detail {

// Makes a damaged object whole where it is, for a process that may neither remove nor
// replace it but may write it: a domain's table of another account. Every account writes
// such a table, so nothing makes a process wait for another's lock to mend it: a process
// claims the repair by swapping the object's first eight bytes (its magic and version) for
// a claim of its own, writes the object afresh behind them, and then swaps its claim for
// the layout's magic and version. Whoever finds a claim waits a bounded time for it to end
// (a real repair takes microseconds) and takes an abandoned or forged one over.
class ShmInPlaceRepair {
public:
    // The first half of a claim's word; the second is the claimer's random mark.
    static constexpr std::uint32_t kClaimMagic = 0x504d5252; // "RRMP"
    static constexpr std::chrono::milliseconds kClaimWait{50};

    // Writes the object at address (size bytes, mapped) afresh unless another process does:
    // bytes 8 on are zeroed and `initialise` writes the layout's fields past the first
    // eight bytes, which then get `identity` (the layout's magic and version as one word).
    // An object whose word is the identity already is left alone unless `evenIfWhole`
    // (its header survived a shrink). True when the object is whole afterwards, made so by
    // this process (`repaired`) or another.
    static bool makeWhole(void* address, std::size_t size, std::uint64_t identity,
                          const std::function<void()>& initialise, bool evenIfWhole, bool& repaired);

    // True when the word is a claim.
    static bool isClaim(std::uint64_t word);
};

} // namespace ka::ipc::detail
