#pragma once
// Whether the console's saves of its settings file reach the disk. A save that fails (an
// immutable file, a read-only or full home) leaves the file as it was: what the user
// changed then lasts only until the console ends, and the window says so once, naming
// the file and the reason, and again once a save works.
#include "core/types/KaString.h"

class KaSettings;

// What one save came to.
struct NeritVpnConsoleSettingsSave {
    // False when nothing had changed and nothing was written.
    bool attempted = false;
    // The settings file; empty when no folder of the user's own holds one.
    KaString path;
    // Why it was not written (the system's words); empty when it was.
    KaString error;

    bool failed() const { return attempted && !error.empty(); }
};

// Writes the store when something changed since it was loaded, and tells how that went.
NeritVpnConsoleSettingsSave neritVpnConsoleSyncSettings(KaSettings& settings);

class NeritVpnConsoleSettingsSaveReport {
public:
    // Takes a save's outcome and answers the Monitor log's line when there is something new
    // to say (a first failure, a failure for another reason or of another file, the first
    // save that works after one that failed); empty otherwise.
    KaString take(const NeritVpnConsoleSettingsSave& save);
    // The status bar's notice while saves fail, naming the file and the reason; empty
    // while they work.
    const KaString& notice() const { return notice_; }

private:
    // The failure last said, as path and reason; empty while saves work.
    KaString failure_;
    KaString failedPath_;
    KaString notice_;
};
