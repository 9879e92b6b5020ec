#pragma once

#include "gui/platform/KaX11Forward.h"

// While one lives on the GUI thread, X11 painters presenting on its display leave
// the flush to the event pump that opened it: the pump's next XPending sends
// everything once the queue is drained, so the frames of an Expose series go out
// in one write instead of one write each. Scopes of one display nest by depth (they
// may interleave on fibers of the thread); a scope for another display while one is
// open defers nothing.
class KaX11FlushDeferral {
public:
    explicit KaX11FlushDeferral(Display* display);
    ~KaX11FlushDeferral();
    KaX11FlushDeferral(const KaX11FlushDeferral&) = delete;
    KaX11FlushDeferral& operator=(const KaX11FlushDeferral&) = delete;

    // Whether a flush of the display may be left to an open scope.
    static bool deferred(Display* display);

private:
    bool counted_ = false;
};
