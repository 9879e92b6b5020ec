#pragma once

// What the GUI platform benchmarks share: a private X server for the process
// (started on first use, killed at exit) and a wait for the display connection. A watchdog
// ends the benchmark with an error when the server stops answering, and on SIGTERM.
#include "../tests/support/KaXServerWatchdog.h"
#include "../tests/support/KaXvfbServer.h"
#include "gui/platform/KaX11ProcessSetup.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <string>

namespace gui_bench {

inline void ensureServer() {
    KaX11ProcessSetup::ensure();
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    if (!server.started()) {
        std::fprintf(stderr, "Xvfb could not start: %s\n", server.error().c_str());
        std::exit(1);
    }
    // A reply takes milliseconds; half a minute without one is a server that hangs. Ending
    // the process, the watchdog ends the server first, which removes its socket file.
    static kalyx::test::KaXServerWatchdog watchdog(server.display(), std::chrono::seconds(30),
                                                   [&server] { server.end(std::chrono::seconds(2)); });
}

// Sleeps until the descriptor is readable (or 1 s passes).
inline void waitReadable(int fd) {
    pollfd descriptor{fd, POLLIN, 0};
    ::poll(&descriptor, 1, 1000);
}

// The process's resident set in KiB (VmRSS).
inline long residentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

} // namespace gui_bench
