#include "core/runtime/KaBusFaultGuard.h"

#include "core/runtime/KaGuardedMappings.h"
#include "core/types/KaDebugMessage.h"

#include <atomic>
#include <mutex>

namespace {

constexpr const char* kBusFaultCategory = "ka.core.runtime.busfaultguard";

// Written once, before the action that reads it is installed.
struct sigaction g_previous {};
std::atomic<bool> g_installed{false};

// Ends the process by the signal, as the default action would have: a fault runs again
// and meets the default action; a sent signal is sent again, delivered on return.
void endBusFaultByDefault(int signal, const siginfo_t* info) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal);
}

} // namespace

void KaBusFaultGuard::install() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        ::sigaction(SIGBUS, nullptr, &g_previous);
        struct sigaction action {};
        action.sa_sigaction = &KaBusFaultGuard::handle_;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        ::sigaction(SIGBUS, &action, nullptr);
        // A sanitizer may keep its own action and ignore ours without failing the call
        // (AddressSanitizer with allow_user_segv_handler=0): only the action read back counts.
        struct sigaction current {};
        ::sigaction(SIGBUS, nullptr, &current);
        g_installed.store((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &KaBusFaultGuard::handle_);
        if (!g_installed.load()) {
            KA_LOG_WARNING(kBusFaultCategory)
                << "The SIGBUS action of the shared-mapping guard could not be installed: a "
                   "shared object that another process shrinks ends this process";
        }
    });
}

bool KaBusFaultGuard::installed() noexcept {
    return g_installed.load();
}

void KaBusFaultGuard::handle_(int signal, siginfo_t* info, void* context) {
    if (KaGuardedMappings::repairFault(info))
        return;
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    endBusFaultByDefault(signal, info);
}
