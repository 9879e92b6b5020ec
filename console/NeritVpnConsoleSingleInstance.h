#pragma once

// One console per user session and agent domain: a second console would push its own
// filter values over the first one's. The first start holds an flock on a lock file in
// a folder only this user can reach and reads a FIFO beside it; a later start finds the
// lock taken, writes one byte into the FIFO (show your window) and ends. No process is
// ever named by what a file holds: whoever can write into the folder could name any.

#include "core/types/KaString.h"

class NeritVpnConsoleSingleInstance {
public:
    // Takes the lock for the domain, or asks its holder to show its window. When no
    // private folder can hold the lock, says so on standard error and in the log and
    // runs without one.
    explicit NeritVpnConsoleSingleInstance(const KaString& domain);
    // Gives the lock up (the files stay: removing them would race a later start).
    ~NeritVpnConsoleSingleInstance();
    NeritVpnConsoleSingleInstance(const NeritVpnConsoleSingleInstance&) = delete;
    NeritVpnConsoleSingleInstance& operator=(const NeritVpnConsoleSingleInstance&) = delete;

    // False when another console holds the lock: this one is to end.
    bool acquired() const { return acquired_; }
    // True when a lock is held (false while running without one).
    bool locked() const { return lockFd_ >= 0; }
    // "$XDG_RUNTIME_DIR/NeritVpnConsole-<domain>.lock" when that folder and any lock file
    // in it are this user's own and closed to others; else the same name in one of the
    // user's own under /tmp. Empty when neither can be used (no lock is taken then).
    static KaString lockPath(const KaString& domain);
    // The FIFO that carries a later start's show request: the lock path with ".show"
    // in place of ".lock".
    static KaString showChannelPath(const KaString& lockPath);
    // True once for each request of a later start to show the window since the last call.
    static bool takeShowRequest();

private:
    int lockFd_ = -1;
    bool acquired_ = true;
};

// The line a second start prints before it ends with 0.
inline constexpr const char* kNeritVpnConsoleAlreadyRunning = "NERIT VPN Console is already running.";
