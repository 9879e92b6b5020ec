/*
 * Counts open scopes per thread in one record; the constructor counts in, the destructor counts
 * out only what was counted, and deferred compares the display with the record.
 */
#include "gui/platform/KaX11FlushDeferral.h"

namespace {

struct Deferral {
    Display* display = nullptr;
    int depth = 0;
};

thread_local Deferral current;

} // namespace

KaX11FlushDeferral::KaX11FlushDeferral(Display* display) {
    if (display == nullptr)
        return;
    // At depth 0 a display left by an earlier scope is overwritten.
    if (current.depth == 0)
        current.display = display;
    else if (current.display != display)
        return;
    ++current.depth;
    counted_ = true;
}

KaX11FlushDeferral::~KaX11FlushDeferral() {
    if (counted_)
        --current.depth;
}

bool KaX11FlushDeferral::deferred(Display* display) {
    return display != nullptr && current.depth > 0 && current.display == display;
}
