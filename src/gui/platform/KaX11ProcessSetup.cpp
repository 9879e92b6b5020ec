#include "gui/platform/KaX11ProcessSetup.h"

#include "core/types/KaDebugMessage.h"
#include "core/types/KaString.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* kCategory = "ka.gui.platform.x11";

// Called by Xlib with the display locked: it must call no Xlib function and take
// none of the platform's locks. Any client can provoke an error (a selection
// request naming a window that does not exist), so an error never ends the process.
int logProtocolError(Display*, XErrorEvent* error) {
    KA_LOG_WARNING(kCategory) << "X error: code " << static_cast<int>(error->error_code) << ", request "
                              << static_cast<int>(error->request_code) << "." << static_cast<int>(error->minor_code)
                              << ", resource 0x" << KaString::number(static_cast<unsigned long>(error->resourceid), 16);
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
        XSetErrorHandler(&logProtocolError);
        XSetIOErrorHandler(&logConnectionLost);
    });
}
