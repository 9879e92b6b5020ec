#include "gui/platform/KaX11ProcessSetup.h"

#include "core/types/KaDebugMessage.h"
#include "gui/platform/KaX11ErrorLog.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* kCategory = "ka.gui.platform.x11";

// Called by Xlib with the display locked: it must call no Xlib function and take
// no lock, so it only records the error; the pump logs it. Any client can provoke
// an error (a selection request naming a window that does not exist), so an error
// never ends the process.
int recordProtocolError(Display*, XErrorEvent* error) {
    KaX11ErrorLog::record(error->error_code, error->request_code, error->minor_code, error->resourceid);
    return 0;
}

// A lost connection cannot be recovered: Xlib ends the process after this returns.
int logConnectionLost(Display*) {
    KA_LOG_ERROR(kCategory) << "Connection to the X server lost.";
    std::exit(1);
}

} // namespace

void KaX11ProcessSetup::ensure() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(&recordProtocolError);
        XSetIOErrorHandler(&logConnectionLost);
    });
}
