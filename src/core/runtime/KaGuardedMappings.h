#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// The process's shared mappings whose backing object another process may shrink: a
// fixed table of guarded ranges that a SIGBUS handler can search without allocating or
// locking. A fault inside a guarded range is met by mapping anonymous zero pages over
// the whole range and marking it damaged, so the access completes; the range's owner
// then sees the mark and drops the mapping. Every call is lock-free; repairFault is
// safe in a signal handler.
class KaGuardedMappings {
public:
    static constexpr std::size_t kCapacity = 2048;
    static constexpr std::size_t kNameCapacity = 64;

    // One guarded range as its owner names it: slot and generation; 0 names none.
    using Token = std::uint64_t;

    // Guards the range. False when every slot is taken: the range is then unguarded.
    static bool add(void* address, std::size_t size, const char* name) noexcept;
    // Stops guarding the range that begins at the address; call it before unmapping.
    static void remove(const void* address) noexcept;

    // The range that begins at the address, or 0.
    static Token find(const void* address) noexcept;
    // The range the address lies in, or 0 (a lock inside an object is named by its object).
    static Token findContaining(const void* address) noexcept;
    // Whether the range was damaged: a fault was repaired in it, or its owner said so.
    // False for 0 and for a range no longer guarded.
    static bool damaged(Token token) noexcept;
    // Marks the range damaged without touching its pages (its owner found a damage
    // that faults did not tell, such as a wrong size).
    static void markDamaged(Token token) noexcept;
    // The name given to add, or empty.
    static std::string name(Token token);
    static std::size_t count() noexcept;

    // Signal context. For a bus error at an address inside a guarded range (a page the
    // backing object no longer has): zero pages replace the whole range, which is marked
    // damaged, and true is returned; the faulting access then completes on them. False
    // for any other fault or signal.
    static bool repairFault(const siginfo_t* info) noexcept;

    KaGuardedMappings() = delete;
};
