/*
 * Keeps a fixed table of mapped address ranges and, when SIGBUS reports an access past the end of
 * a mapped object, puts zero pages over the whole range so that the access can run again. Slots go
 * from free through busy to live in add, and back in remove; atomics take the place of a lock, so
 * the fault path can search the table from a signal handler. The find functions give out tokens of
 * slot and generation, through which callers later ask about damage or the name.
 */
#include "core/runtime/KaGuardedMappings.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A slot's state, and what befell its range.
constexpr std::uint32_t kSlotFree = 0;
constexpr std::uint32_t kSlotBusy = 1;
constexpr std::uint32_t kSlotLive = 2;
constexpr std::uint32_t kRangeIntact = 0;
constexpr std::uint32_t kRangeMarked = 1;
constexpr std::uint32_t kRangeZeroed = 2;

// A slot is filled while busy and read only while live, so the plain name needs no lock.
struct GuardSlot {
    std::atomic<std::uint32_t> state{kSlotFree};
    // Kept across remove and raised by each add, so a token from an earlier use of the slot no
    // longer matches.
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::size_t> size{0};
    // Goes from intact to marked or zeroed, and from marked to zeroed; only a new add sets it back
    // to intact.
    std::atomic<std::uint32_t> damage{kRangeIntact};
    char name[KaGuardedMappings::kNameCapacity] = {};
};

// Static storage, zero before any code runs: the handler may search it at any time.
constinit GuardSlot g_slots[KaGuardedMappings::kCapacity];

// Index 2 with generation 5 gives 0x500000003: the low half is the index plus one, which leaves 0
// free to mean "not found".
KaGuardedMappings::Token guardTokenOf(std::size_t index, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint64_t>(index + 1);
}

// The live slot a token names, or null.
GuardSlot* guardSlotOf(KaGuardedMappings::Token token) {
    const std::uint64_t index = (token & 0xffffffffULL);
    if (index == 0 || index > KaGuardedMappings::kCapacity)
        return nullptr;
    GuardSlot& slot = g_slots[index - 1];
    if (slot.state.load(std::memory_order_acquire) != kSlotLive ||
        slot.generation.load(std::memory_order_relaxed) != static_cast<std::uint32_t>(token >> 32))
        return nullptr;
    return &slot;
}

// The system call itself: the C library's mmap may be intercepted by a sanitizer, whose
// wrapper is not meant for signal context.
bool mapZeroPages(std::uintptr_t begin, std::size_t size) {
    // MAP_FIXED replaces the whole range, pages that were still readable included. The new pages
    // are private, so later writes no longer reach the mapped object.
    const long result =
        ::syscall(SYS_mmap, begin, size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure syscall returns -1 and sets errno, which is why repairFault saves it.
    return result == static_cast<long>(begin);
}

} // namespace

// Takes the first free slot and returns false when none is found. Addresses are not compared: one
// added twice holds two slots and needs two removes.
bool KaGuardedMappings::add(void* address, std::size_t size, const char* name) noexcept {
    for (std::size_t i = 0; i < kCapacity; ++i) {
        GuardSlot& slot = g_slots[i];
        std::uint32_t expected = kSlotFree;
        // The plain load passes over taken slots without writing to them; the exchange decides
        // between two threads after the same free slot, and the loser moves on.
        if (slot.state.load(std::memory_order_relaxed) != kSlotFree ||
            !slot.state.compare_exchange_strong(expected, kSlotBusy, std::memory_order_acquire))
            continue;
        slot.begin.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_relaxed);
        slot.size.store(size, std::memory_order_relaxed);
        slot.damage.store(kRangeIntact, std::memory_order_relaxed);
        std::uint32_t generation = slot.generation.load(std::memory_order_relaxed) + 1;
        // After 0xffffffff the count wraps to 0 and is stored as 1, so no live slot has generation
        // 0.
        slot.generation.store(generation == 0 ? 1 : generation, std::memory_order_relaxed);
        std::memset(slot.name, 0, sizeof(slot.name));
        if (name != nullptr)
            std::strncpy(slot.name, name, sizeof(slot.name) - 1);
        // The release store publishes the fields written above to whoever reads live with acquire.
        slot.state.store(kSlotLive, std::memory_order_release);
        return true;
    }
    return false;
}

// Frees the table entry only and leaves the mapping itself alone; an unknown address changes
// nothing.
void KaGuardedMappings::remove(const void* address) noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    for (GuardSlot& slot : g_slots) {
        std::uint32_t expected = kSlotLive;
        if (slot.state.load(std::memory_order_acquire) != kSlotLive ||
            slot.begin.load(std::memory_order_relaxed) != begin ||
            !slot.state.compare_exchange_strong(expected, kSlotBusy, std::memory_order_acquire))
            continue;
        slot.begin.store(0, std::memory_order_relaxed);
        slot.size.store(0, std::memory_order_relaxed);
        slot.state.store(kSlotFree, std::memory_order_release);
        return;
    }
}

// Matches the start of a range only; an address inside it needs findContaining.
KaGuardedMappings::Token KaGuardedMappings::find(const void* address) noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        const GuardSlot& slot = g_slots[i];
        if (slot.state.load(std::memory_order_acquire) == kSlotLive &&
            slot.begin.load(std::memory_order_relaxed) == begin)
            return guardTokenOf(i, slot.generation.load(std::memory_order_relaxed));
    }
    return 0;
}

KaGuardedMappings::Token KaGuardedMappings::findContaining(const void* address) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        const GuardSlot& slot = g_slots[i];
        if (slot.state.load(std::memory_order_acquire) != kSlotLive)
            continue;
        const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
        // Subtracting avoids the overflow that begin + size could have. With begin 0x1000 and size
        // 0x2000, 0x2fff matches and 0x3000 does not.
        if (at >= begin && at - begin < slot.size.load(std::memory_order_relaxed))
            return guardTokenOf(i, slot.generation.load(std::memory_order_relaxed));
    }
    return 0;
}

bool KaGuardedMappings::damaged(Token token) noexcept {
    const GuardSlot* slot = guardSlotOf(token);
    return slot != nullptr && slot->damage.load(std::memory_order_acquire) != kRangeIntact;
}

void KaGuardedMappings::markDamaged(Token token) noexcept {
    if (GuardSlot* slot = guardSlotOf(token)) {
        std::uint32_t expected = kRangeIntact;
        // Only an intact range is marked: turning zeroed back into marked would let a later
        // repairFault map again and lose what was written to the zero pages.
        slot->damage.compare_exchange_strong(expected, kRangeMarked, std::memory_order_release);
    }
}

std::string KaGuardedMappings::name(Token token) {
    const GuardSlot* slot = guardSlotOf(token);
    return slot != nullptr ? std::string(slot->name) : std::string();
}

std::size_t KaGuardedMappings::count() noexcept {
    std::size_t live = 0;
    for (const GuardSlot& slot : g_slots)
        live += slot.state.load(std::memory_order_relaxed) == kSlotLive ? 1 : 0;
    return live;
}

// True means the faulting access can be retried; false means the fault is of another kind, lies in
// no live range, or the mapping failed.
bool KaGuardedMappings::repairFault(const siginfo_t* info) noexcept {
    // Only the kernel's report of a page past the end of a mapped object; a signal sent by
    // a process (si_code <= 0) carries no fault address at all.
    if (info == nullptr || info->si_signo != SIGBUS || info->si_code != BUS_ADRERR)
        return false;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // The interrupted code may be about to read errno, so the handler must leave it as it was.
    const int savedErrno = errno;
    bool repaired = false;
    for (GuardSlot& slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) != kSlotLive)
            continue;
        const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
        const std::size_t size = slot.size.load(std::memory_order_relaxed);
        if (address < begin || address - begin >= size)
            continue;
        // Another thread may have put the zero pages in place after this fault was
        // taken: the access then just runs again on them.
        repaired = slot.damage.load(std::memory_order_acquire) == kRangeZeroed || mapZeroPages(begin, size);
        // Set only once the pages are in place, since a thread that reads zeroed skips the
        // mapping. A range that is merely marked still has its old pages and is mapped.
        if (repaired)
            slot.damage.store(kRangeZeroed, std::memory_order_release);
        break;
    }
    errno = savedErrno;
    return repaired;
}
