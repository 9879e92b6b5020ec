#pragma once

#include <csignal>

// The process's SIGBUS action for its guarded mappings (KaGuardedMappings): a bus error
// inside one is repaired and the access completes; any other goes on to the action that
// was there before, or, where there was none, ends the process by the signal as if no
// action had been installed. A crash handler installed later replaces this action and
// asks KaGuardedMappings itself first, so the two work in either order.
class KaBusFaultGuard {
public:
    // Installs the action once per process; later calls do nothing.
    static void install() noexcept;
    static bool installed() noexcept;

    KaBusFaultGuard() = delete;

private:
    static void handle_(int signal, siginfo_t* info, void* context);
};
