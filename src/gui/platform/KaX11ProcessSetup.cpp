#include "gui/platform/KaX11ProcessSetup.h"

#include "core/types/KaDebugMessage.h"
#include "gui/platform/KaX11ErrorLog.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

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

Display* KaX11ProcessSetup::openDisplay(const char* name) {
    ensure();
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return nullptr;
    // Xlib runs a connection's close hooks newest first. Xft's hook frees its cached fonts
    // through RENDER; had RENDER registered after Xft (Xft asks for it on first use), its
    // hook would already have dropped the connection's record, and freeing the fonts would
    // make a new one that outlives the connection: a later connection at the same address
    // would send RENDER requests under the dead one's opcode. Asked here, before Xft can
    // touch the connection, RENDER's hook runs last.
    int eventBase = 0;
    int errorBase = 0;
    XRenderQueryExtension(display, &eventBase, &errorBase);
    return display;
}
