#pragma once

// Which sanitizers the runtime is built with, so fiber switches can be announced
// to them (a switch that a sanitizer does not know about makes it report nonsense).

#if defined(__SANITIZE_ADDRESS__) || defined(KALYX_ASAN)
#define KALYX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALYX_FIBER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KALYX_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KALYX_FIBER_TSAN 1
#endif
#endif

#ifndef KALYX_FIBER_ASAN
#define KALYX_FIBER_ASAN 0
#endif
#ifndef KALYX_FIBER_TSAN
#define KALYX_FIBER_TSAN 0
#endif

#if KALYX_FIBER_ASAN
#include <cstddef>
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, std::size_t* size_old);
void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
}
#endif

#if KALYX_FIBER_TSAN
extern "C" {
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

namespace kacore::linux_fiber {

// True when fiber switches that bypass SwitchToFiber (the watchdog's pre-emption)
// would confuse an active sanitizer.
inline constexpr bool kSanitizedSwitches = KALYX_FIBER_ASAN || KALYX_FIBER_TSAN;

} // namespace kacore::linux_fiber
