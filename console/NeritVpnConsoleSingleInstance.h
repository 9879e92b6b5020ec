#pragma once

// One console per user and agent domain: a second console would push its own filter
// values over the first one's. The first start holds an flock on a lock file in a folder
// only this user can reach (NeritVpnConsolePrivateFolder.h), the same for every start of
// the user's whether or not its session has a runtime folder, writes its display into it
// and reads a FIFO beside it; a later start finds the lock taken, reads where the holder's
// windows are, writes one byte into the FIFO (show your window) and ends. The place where earlier versions took the
// lock is held and read as well. No process is ever named by what a file holds: whoever can write into the folder could
// name any.

#include "core/types/KaString.h"

class NeritVpnConsoleSingleInstance {
public:
    // Takes the lock for the domain, or asks its holder to show its window. When no
    // private folder can hold the lock, or the domain is too long for the lock's file
    // name, says so on standard error and in the log and runs without one.
    explicit NeritVpnConsoleSingleInstance(const KaString& domain);
    // Gives the lock up (the files stay: removing them would race a later start).
    ~NeritVpnConsoleSingleInstance();
    NeritVpnConsoleSingleInstance(const NeritVpnConsoleSingleInstance&) = delete;
    NeritVpnConsoleSingleInstance& operator=(const NeritVpnConsoleSingleInstance&) = delete;

    // False when another console holds the lock: this one is to end.
    bool acquired() const { return acquired_; }
    // The X display the console holding the lock said it shows its windows on (its
    // DISPLAY, written into the lock file when it took the lock); empty when this start
    // holds the lock, or the holder said none (an earlier version, no DISPLAY). Only a
    // text to tell the user: a later start on another display says where the console runs.
    const KaString& holderDisplay() const { return holderDisplay_; }
    // Whether two DISPLAY values name the same display (the screen number aside).
    static bool sameDisplay(const KaString& a, const KaString& b);
    // True when a lock is held (false while running without one).
    bool locked() const { return lockFd_ >= 0; }
    // "NeritVpnConsole-<domain>.lock" in the first private folder (the home's folder for
    // this machine, the runtime folder, the user's own under /tmp) that is this user's own
    // and closed to others, with any lock file in it. Empty when none can be used or the
    // name does not fit (no lock is taken then).
    static KaString lockPath(const KaString& domain);
    // The lock also held where consoles of earlier versions took it first (the runtime
    // folder's), empty when none is: what such a console left beside it is this one's to mend.
    const KaString& earlierLockPath() const { return earlierLockPath_; }
    // The FIFO that carries a later start's show request: the lock path with ".show"
    // in place of ".lock".
    static KaString showChannelPath(const KaString& lockPath);
    // True once for each request of a later start to show the window since the last call.
    // A channel found removed or replaced meanwhile is made anew, so later starts reach
    // this console again.
    static bool takeShowRequest();

private:
    int lockFd_ = -1;
    int earlierLockFd_ = -1;
    KaString earlierLockPath_;
    KaString holderDisplay_;
    bool acquired_ = true;
};

// The line a second start prints before it ends with 0.
inline constexpr const char* kNeritVpnConsoleAlreadyRunning = "NERIT VPN Console is already running.";
