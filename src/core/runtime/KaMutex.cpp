#include "core/runtime/KaMutex.h"

#include <cerrno>
#include <system_error>

namespace {

// Held sections are short (a queue push, a swap): a holder on another core lets go
// within a few hundred nanoseconds, far sooner than a futex sleep and its wake-up.
constexpr int kSpinAttempts = 64;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void KaMutex::lock() {
    pthread_mutex_t& mutex = selected_();
    for (int attempt = 0; attempt < kSpinAttempts; ++attempt) {
        const int tried = pthread_mutex_trylock(&mutex);
        if (tried == 0)
            return;
        if (tried != EBUSY)
            throw std::system_error(tried, std::generic_category(), "KaMutex::lock");
        cpuRelax();
    }
    const int result = pthread_mutex_lock(&mutex);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "KaMutex::lock");
}

void KaMutex::unlock() {
    pthread_mutex_unlock(&selected_());
}
