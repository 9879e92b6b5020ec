#include "support/KaXServerWatchdog.h"

#include "core/runtime/KaCoreApplication.h"

// After the framework's headers, whose names Xlib's macros would break.
#include <X11/Xlib.h>

#include <unistd.h>

namespace kalyx::test {

namespace {

// The watchdog's thread is ending the process: it ends the server first (and waits for its
// files to go), then the process with its own status.
int waitForTheWatchdogsEnd(Display*) {
    for (;;)
        ::pause();
}

} // namespace

void KaXServerWatchdog::holdLostConnections_() {
    XSetIOErrorHandler(&waitForTheWatchdogsEnd);
}

bool KaXServerWatchdog::stopSignalReached_() {
    return KaCoreApplication::terminateRequested();
}

} // namespace kalyx::test
