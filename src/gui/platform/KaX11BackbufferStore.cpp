/*
 * Keeps the map of shared back buffers and frees their X resources, for one window or for a whole
 * display. One mutex guards the map and its entries, while the generation counter is atomic and
 * can be read without it. The releasing calls use the connection, so they must run before the
 * display is closed.
 */
#include "gui/platform/KaX11BackbufferStore.h"
#include "gui/platform/KaX11XftDrawStore.h"

#include <X11/Xlib.h>

#include <atomic>

namespace {

std::atomic<std::uint64_t> storeGeneration{1};

} // namespace

std::uint64_t KaX11BackbufferStore::generation() {
    return storeGeneration.load(std::memory_order_acquire);
}

void KaX11BackbufferStore::noteChange_() {
    storeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

KaX11BackbufferStore::Map& KaX11BackbufferStore::sharedBackbuffers_() {
    // Never destroyed: a window torn down during process exit still finds it.
    static auto* map = new Map();
    return *map;
}

std::mutex& KaX11BackbufferStore::sharedBackbufferMutex_() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// The display comes first, so the map keeps all entries of one display next to each other.
KaX11BackbufferStore::Key KaX11BackbufferStore::keyOf(Display* display, std::uint64_t window) {
    return {reinterpret_cast<std::uint64_t>(display), window};
}

void KaX11BackbufferStore::release(Display* display, std::uint64_t window) {
    if (display == nullptr || window == 0)
        return;
    // Text drawn straight on the window has a draw of its own.
    KaX11XftDrawStore::forget(display, window);
    std::lock_guard<std::mutex> lock(sharedBackbufferMutex_());
    auto it = sharedBackbuffers_().find(keyOf(display, window));
    if (it == sharedBackbuffers_().end())
        return;
    SharedBackbuffer& entry = it->second;
    if (entry.gc != nullptr)
        XFreeGC(display, entry.gc);
    if (entry.blitGc != nullptr)
        XFreeGC(display, entry.blitGc);
    // Drops the Xft draw made on the pixmap before the pixmap itself is freed.
    KaX11XftDrawStore::forget(display, entry.pixmap);
    if (entry.pixmap != 0)
        XFreePixmap(display, entry.pixmap);
    sharedBackbuffers_().erase(it);
    noteChange_();
}

void KaX11BackbufferStore::releaseDisplay(Display* display) {
    if (display == nullptr)
        return;
    std::lock_guard<std::mutex> lock(sharedBackbufferMutex_());
    auto& map = sharedBackbuffers_();
    const std::uint64_t key = reinterpret_cast<std::uint64_t>(display);
    // Before the loop, for the same reason: the draws go before the pixmaps they draw on.
    KaX11XftDrawStore::releaseDisplay(display);
    // Window 0 sorts before any other id, so the search lands on the display's first entry, and
    // the loop ends at the first entry of another display.
    for (auto it = map.lower_bound({key, 0}); it != map.end() && it->first.first == key;) {
        SharedBackbuffer& entry = it->second;
        if (entry.gc != nullptr)
            XFreeGC(display, entry.gc);
        if (entry.blitGc != nullptr)
            XFreeGC(display, entry.blitGc);
        if (entry.pixmap != 0)
            XFreePixmap(display, entry.pixmap);
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = map.erase(it);
        noteChange_();
    }
}

bool KaX11BackbufferStore::contains(Display* display, std::uint64_t window) {
    std::lock_guard<std::mutex> lock(sharedBackbufferMutex_());
    return sharedBackbuffers_().count(keyOf(display, window)) != 0;
}
