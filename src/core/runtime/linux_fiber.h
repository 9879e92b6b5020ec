#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

// Cooperative execution contexts. A fiber travels through the system as an opaque
// handle (void*) that points at a kacore::linux_fiber::Fiber. A fiber is switched to
// only on the thread that runs it; the layer takes no lock.
//
// Where the register-only switch is built in (KALYX_FIBER_FCONTEXT), a switch saves
// and restores registers and the stack pointer only: the signal mask belongs to the
// thread and no fiber changes it. Elsewhere the switch is swapcontext.

namespace kacore::linux_fiber {

struct Fiber {
    ucontext_t context; // captured at creation; with the register switch it is a description only
    void (*procedure)(void*);
    void* parameter;
    std::uint8_t* stack;     // usable stack of a created fiber; null in a thread fiber
    std::uint64_t stackSize; // usable bytes; a thread fiber records 65536
    bool threadFiber;

    // Below the usable stack lies one inaccessible guard page; the mapping starts there.
    void* mapping;
    std::size_t mappingSize;

    // Saved stack pointer of the register switch while the fiber is not running
    // (null for a thread fiber until it first switches away).
    void* switchContext;

    // Sanitizer bookkeeping of the stack this fiber runs on.
    const void* sanitizerStackBottom;
    std::size_t sanitizerStackSize;
    void* asanFakeStack;
    void* tsanFiber;
};

inline constexpr std::uint64_t kDefaultStackSize = 65536;

// The calling thread's current fiber (null until the thread is converted).
void*& currentFiberRef();

// Entry trampoline of every created fiber: the record's address arrives as one
// 64-bit value. Fiber procedures never return.
void fiber_entry(std::uint64_t recordAddress);

// Frees a created fiber's stack and record (a thread fiber is left alone). When it
// is the calling thread's current fiber, the current pointer is cleared first.
// Never call it for the fiber that is running.
void releaseFiber(void* fiber);

// Frees a record made by ConvertThreadToFiber (its owner's business; the thread's
// own context lives on). When it is the current fiber, the current pointer is cleared.
void releaseThreadFiber(void* fiber);

// True while a switch is between its first step and its last on this thread: a
// signal handler that lands there must not switch fibers itself.
bool switchInProgress();

// For a signal handler running on a fiber: switches to `target` (the thread fiber)
// so the interrupted fiber continues later by returning from the handler. `signal`
// is unblocked once the target runs, since the handler's frame keeps it blocked.
// Returns false, doing nothing, while a switch is in progress.
bool switchFromSignalHandler(void* target, int signal);

} // namespace kacore::linux_fiber

// Makes the calling thread's own context a fiber and its current fiber. The
// parameter is ignored. Returns null (and logs) on failure.
void* ConvertThreadToFiber(void* parameter);

// Creates a fiber with its own stack (0 selects 65536 bytes) that starts in
// procedure(parameter) at the first switch to it. Returns null (and logs) on failure.
void* CreateFiber(unsigned long stackSize, void (*procedure)(void*), void* parameter);

// Switches to the target fiber; returns when some fiber switches back. A thread
// that is not a fiber yet is converted first. A null target does nothing.
void SwitchToFiber(void* fiber);
