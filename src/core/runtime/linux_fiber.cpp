#include "core/runtime/linux_fiber.h"

#include "core/runtime/KaSanitizerFiber.h"
#include "core/types/KaDebugMessage.h"

#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kacore::linux_fiber {

namespace {

constexpr const char* kCategory = "ka.core.runtime.linux_fiber";

#if KALYX_FIBER_ASAN
// The fiber that started the switch now finishing on this thread; the resumed side
// records that fiber's stack for the sanitizer.
Fiber*& switchingFromRef() {
    static thread_local Fiber* from = nullptr;
    return from;
}
#endif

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
    switchingFromRef() = from;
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
    Fiber* from = switchingFromRef();
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->asanFakeStack : nullptr, &bottom, &size);
    if (from != nullptr && from->threadFiber) {
        from->sanitizerStackBottom = bottom;
        from->sanitizerStackSize = size;
    }
#endif
}

} // namespace

void*& currentFiberRef() {
    static thread_local void* current = nullptr;
    return current;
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
    kacore::linux_fiber::recordThreadStack(fiber);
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
    // glibc on x86-64 hands makecontext arguments over as full 64-bit registers.
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(&fiber_entry), 1,
                static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(fiber)));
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
    currentFiberRef() = next;
    beginSwitch(previous, next);
    const int result = swapcontext(&previous->context, &next->context);
    if (result != 0) {
#if KALYX_FIBER_TSAN
        __tsan_switch_to_fiber(previous->tsanFiber, 0);
#endif
#if KALYX_FIBER_ASAN
        switchingFromRef() = previous;
#endif
        endSwitch(previous);
        currentFiberRef() = previous;
        KA_LOG_ERROR(kCategory) << "[linux_fiber] swapcontext failed while switching fibers";
        return;
    }
    endSwitch(previous);
}
