#pragma once

// One console per user session and agent domain: a second console would push its own
// filter values over the first one's. The first start holds an flock on a lock file in
// the user's runtime folder and writes its pid there; a later start finds the lock
// taken, sends the holder SIGUSR1 (show your window) and ends.

#include "core/types/KaString.h"

class NeritVpnConsoleSingleInstance {
public:
    // Takes the lock for the domain, or asks its holder to show its window.
    explicit NeritVpnConsoleSingleInstance(const KaString& domain);
    // Gives the lock up (the file stays: removing it would race a later start).
    ~NeritVpnConsoleSingleInstance();
    NeritVpnConsoleSingleInstance(const NeritVpnConsoleSingleInstance&) = delete;
    NeritVpnConsoleSingleInstance& operator=(const NeritVpnConsoleSingleInstance&) = delete;

    // False when another console holds the lock: this one is to end.
    bool acquired() const { return acquired_; }
    // "$XDG_RUNTIME_DIR/NeritVpnConsole-<domain>.lock"; without a runtime folder one of
    // the user's own under /tmp. Empty when neither can be used (no lock is taken then).
    static KaString lockPath(const KaString& domain);
    // True once for each request of a later start to show the window since the last call.
    static bool takeShowRequest();

private:
    int fd_ = -1;
    bool acquired_ = true;
};

// The line a second start prints before it ends with 0.
inline constexpr const char* kNeritVpnConsoleAlreadyRunning = "NERIT VPN Console is already running.";
