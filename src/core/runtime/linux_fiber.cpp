#include "core/runtime/linux_fiber.h"

#include "core/runtime/KaSanitizerFiber.h"
#include "core/types/KaDebugMessage.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if KALYX_FIBER_FCONTEXT
#include <boost/context/detail/fcontext.hpp>
#endif

namespace kacore::linux_fiber {

namespace {

constexpr const char* kCategory = "ka.core.runtime.linux_fiber";

// Everything a switch touches per thread, in one thread-local block.
struct ThreadFiberState {
    void* current = nullptr;
    // Set from the first step of a switch until the resumed side has recorded the
    // suspended fiber's registers; a signal handler must not switch inside it.
    volatile std::sig_atomic_t switching = 0;
    // A signal that a handler left blocked when it switched away; unblocked by the
    // fiber that resumes.
    int unblockAfterSwitch = 0;
#if KALYX_FIBER_ASAN
    // The fiber that started the switch now finishing on this thread; the resumed
    // side records that fiber's stack for the sanitizer.
    Fiber* switchingFrom = nullptr;
#endif
};

ThreadFiberState& threadState() {
    static thread_local ThreadFiberState state;
    return state;
}

// getcontext returns twice in principle; kept out of line so that the callers, whose
// captured contexts are only ever resumed through swapcontext or makecontext, need no
// returns-twice treatment of their locals.
__attribute__((noinline)) int captureContext(ucontext_t* context) {
    return getcontext(context);
}

Fiber* allocateRecord() {
    return static_cast<Fiber*>(std::calloc(1, sizeof(Fiber)));
}

std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

#if KALYX_FIBER_ASAN
// Only AddressSanitizer is told the stack of the fiber it switches to. For the main
// thread the query parses /proc/self/maps, which a plain build need not pay at start-up.
void recordThreadStack(Fiber* fiber) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        fiber->sanitizerStackBottom = address;
        fiber->sanitizerStackSize = size;
    }
    pthread_attr_destroy(&attributes);
}
#endif

void unmapStack(void* mapping, std::size_t size) {
#if KALYX_FIBER_TSAN
    // ThreadSanitizer's munmap hook costs milliseconds per call, which a pool of 500
    // fibers pays at every teardown; it clears the shadow of a range again when the
    // range is mapped anew, so the plain system call is enough here.
    syscall(SYS_munmap, mapping, size);
#else
    munmap(mapping, size);
#endif
}

// Announces the coming switch to the sanitizers. Must be the last thing before the swap.
void beginSwitch([[maybe_unused]] Fiber* from, [[maybe_unused]] Fiber* to) {
#if KALYX_FIBER_ASAN
    threadState().switchingFrom = from;
    __sanitizer_start_switch_fiber(&from->asanFakeStack, to->sanitizerStackBottom, to->sanitizerStackSize);
#endif
#if KALYX_FIBER_TSAN
    if (to->tsanFiber == nullptr)
        to->tsanFiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
}

// Completes a switch on the resumed side; `self` is the fiber now running.
void endSwitch([[maybe_unused]] Fiber* self) {
#if KALYX_FIBER_ASAN
    Fiber* from = threadState().switchingFrom;
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->asanFakeStack : nullptr, &bottom, &size);
    if (from != nullptr && from->threadFiber) {
        from->sanitizerStackBottom = bottom;
        from->sanitizerStackSize = size;
    }
#endif
}

// Last step of every switch, on the resumed side.
void leaveSwitch() {
    ThreadFiberState& state = threadState();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    state.switching = 0;
    if (state.unblockAfterSwitch != 0) {
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, state.unblockAfterSwitch);
        state.unblockAfterSwitch = 0;
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    }
}

#if KALYX_FIBER_FCONTEXT
namespace context = boost::context::detail;

// The resumed side of a register switch: `arrived.data` is the fiber that switched
// here and `arrived.fctx` its saved registers, which only now can be recorded.
void completeSwitch(context::transfer_t arrived) {
    static_cast<Fiber*>(arrived.data)->switchContext = arrived.fctx;
    leaveSwitch();
}

// First frame of every created fiber. Procedures never return; one that does ends
// the process as a context without successor would.
void startFiber(context::transfer_t arrived) {
    completeSwitch(arrived);
    fiber_entry(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(threadState().current)));
    std::exit(0);
}
#endif

// Saves the running registers into `from` and resumes `to`; returns when some fiber
// switches back. False when the platform switch failed (nothing switched).
bool switchContexts(Fiber* from, Fiber* to) {
    threadState().switching = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    threadState().current = to;
    beginSwitch(from, to);
#if KALYX_FIBER_FCONTEXT
    completeSwitch(context::jump_fcontext(to->switchContext, from));
    return true;
#else
    const bool switched = swapcontext(&from->context, &to->context) == 0;
    leaveSwitch();
    return switched;
#endif
}

} // namespace

void*& currentFiberRef() {
    return threadState().current;
}

bool switchInProgress() {
    return threadState().switching != 0;
}

bool switchFromSignalHandler(void* target, int signal) {
    Fiber* self = static_cast<Fiber*>(threadState().current);
    Fiber* next = static_cast<Fiber*>(target);
    if (switchInProgress() || self == nullptr || next == nullptr || self == next)
        return false;
    threadState().unblockAfterSwitch = signal;
    if (!switchContexts(self, next)) {
        threadState().current = self;
        return false;
    }
    endSwitch(self);
    return true;
}

void fiber_entry(std::uint64_t recordAddress) {
    Fiber* fiber = reinterpret_cast<Fiber*>(static_cast<std::uintptr_t>(recordAddress));
    endSwitch(nullptr);
    if (fiber == nullptr || fiber->procedure == nullptr)
        return;
    fiber->procedure(fiber->parameter);
}

void releaseFiber(void* handle) {
    Fiber* fiber = static_cast<Fiber*>(handle);
    if (fiber == nullptr || fiber->threadFiber)
        return;
    if (currentFiberRef() == fiber)
        currentFiberRef() = nullptr;
#if KALYX_FIBER_TSAN
    if (fiber->tsanFiber != nullptr)
        __tsan_destroy_fiber(fiber->tsanFiber);
#endif
    if (fiber->mapping != nullptr) {
#if KALYX_FIBER_ASAN
        // Frames abandoned on a parked fiber leave poisoned shadow behind; clear it
        // before the pages go back, so a later mapping at this address starts clean.
        __asan_unpoison_memory_region(fiber->stack, fiber->stackSize);
#endif
        unmapStack(fiber->mapping, fiber->mappingSize);
    }
    std::free(fiber);
}

void releaseThreadFiber(void* handle) {
    Fiber* fiber = static_cast<Fiber*>(handle);
    if (fiber == nullptr || !fiber->threadFiber)
        return;
    if (currentFiberRef() == fiber)
        currentFiberRef() = nullptr;
    std::free(fiber);
}

} // namespace kacore::linux_fiber

using kacore::linux_fiber::Fiber;

void* ConvertThreadToFiber(void* parameter) {
    (void)parameter; // every caller passes null; the thread fiber has no procedure
    Fiber* fiber = kacore::linux_fiber::allocateRecord();
    if (fiber == nullptr) {
        KA_LOG_ERROR(kacore::linux_fiber::kCategory) << "[linux_fiber] Failed to allocate main fiber";
        return nullptr;
    }
    fiber->stackSize = kacore::linux_fiber::kDefaultStackSize;
    fiber->threadFiber = true;
    if (kacore::linux_fiber::captureContext(&fiber->context) == -1) {
        KA_LOG_ERROR(kacore::linux_fiber::kCategory)
            << "[linux_fiber] getcontext failed while converting thread to fiber";
        std::free(fiber);
        return nullptr;
    }
#if KALYX_FIBER_ASAN
    kacore::linux_fiber::recordThreadStack(fiber);
#endif
#if KALYX_FIBER_TSAN
    fiber->tsanFiber = __tsan_get_current_fiber();
#endif
    kacore::linux_fiber::currentFiberRef() = fiber;
    return fiber;
}

void* CreateFiber(unsigned long stackSize, void (*procedure)(void*), void* parameter) {
    using namespace kacore::linux_fiber;
    Fiber* fiber = allocateRecord();
    if (fiber == nullptr) {
        KA_LOG_ERROR(kCategory) << "[linux_fiber] Failed to allocate fiber structure";
        return nullptr;
    }
    const std::size_t usable = stackSize == 0 ? kDefaultStackSize : stackSize;
    const std::size_t page = pageSize();
    const std::size_t mappingSize = page + (usable + page - 1) / page * page;
    void* mapping =
        mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED || mprotect(mapping, page, PROT_NONE) != 0) {
        if (mapping != MAP_FAILED)
            munmap(mapping, mappingSize);
        KA_LOG_ERROR(kCategory) << "[linux_fiber] Failed to allocate fiber stack";
        std::free(fiber);
        return nullptr;
    }
    fiber->mapping = mapping;
    fiber->mappingSize = mappingSize;
    // The usable stack ends at the top of the mapping; the guard page sits below it.
    fiber->stack = static_cast<std::uint8_t*>(mapping) + (mappingSize - usable);
    fiber->stackSize = usable;
    fiber->sanitizerStackBottom = fiber->stack;
    fiber->sanitizerStackSize = usable;
    fiber->procedure = procedure;
    fiber->parameter = parameter;
    if (kacore::linux_fiber::captureContext(&fiber->context) == -1) {
        KA_LOG_ERROR(kCategory) << "[linux_fiber] getcontext failed while creating fiber";
        munmap(mapping, mappingSize);
        std::free(fiber);
        return nullptr;
    }
    fiber->context.uc_link = nullptr;
    fiber->context.uc_stack.ss_sp = fiber->stack;
    fiber->context.uc_stack.ss_size = usable;
    fiber->context.uc_stack.ss_flags = 0;
#if KALYX_FIBER_FCONTEXT
    fiber->switchContext = context::make_fcontext(fiber->stack + usable, usable, &startFiber);
#else
    // glibc on x86-64 hands makecontext arguments over as full 64-bit registers.
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(&fiber_entry), 1,
                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(fiber)));
#endif
    return fiber;
}

void SwitchToFiber(void* target) {
    using namespace kacore::linux_fiber;
    if (target == nullptr)
        return;
    Fiber* previous = static_cast<Fiber*>(currentFiberRef());
    if (previous == nullptr) {
        previous = static_cast<Fiber*>(ConvertThreadToFiber(nullptr));
        if (previous == nullptr) {
            KA_LOG_ERROR(kCategory) << "[linux_fiber] Unable to switch fibers: no current fiber";
            return;
        }
    }
    Fiber* next = static_cast<Fiber*>(target);
    if (next == previous)
        return;
    if (!switchContexts(previous, next)) {
#if KALYX_FIBER_TSAN
        __tsan_switch_to_fiber(previous->tsanFiber, 0);
#endif
#if KALYX_FIBER_ASAN
        threadState().switchingFrom = previous;
#endif
        endSwitch(previous);
        currentFiberRef() = previous;
        KA_LOG_ERROR(kCategory) << "[linux_fiber] swapcontext failed while switching fibers";
        return;
    }
    endSwitch(previous);
}
