#include "gui/platform/KaX11XftDrawStore.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include "gui/platform/KaXftFont.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

using Key = std::pair<Display*, std::uint64_t>;

std::map<Key, XftDraw*>& draws() {
    // Never destroyed: a window may be torn down while the process exits.
    static auto* map = new std::map<Key, XftDraw*>();
    return *map;
}

std::mutex& drawsMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

} // namespace

XftDraw* KaX11XftDrawStore::drawFor(Display* display, std::uint64_t drawable) {
    if (display == nullptr || drawable == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(drawsMutex());
    auto it = draws().find({display, drawable});
    if (it != draws().end())
        return it->second;
    const int screen = DefaultScreen(display);
    std::lock_guard<std::mutex> xftLock(KaXftFont::xftMutex());
    XftDraw* draw = XftDrawCreate(display, static_cast<Drawable>(drawable), DefaultVisual(display, screen),
                                  DefaultColormap(display, screen));
    if (draw != nullptr)
        draws().emplace(Key{display, drawable}, draw);
    return draw;
}

void KaX11XftDrawStore::forget(Display* display, std::uint64_t drawable) {
    if (display == nullptr || drawable == 0)
        return;
    std::lock_guard<std::mutex> lock(drawsMutex());
    auto it = draws().find({display, drawable});
    if (it == draws().end())
        return;
    {
        std::lock_guard<std::mutex> xftLock(KaXftFont::xftMutex());
        XftDrawDestroy(it->second);
    }
    draws().erase(it);
}

void KaX11XftDrawStore::releaseDisplay(Display* display) {
    std::lock_guard<std::mutex> lock(drawsMutex());
    std::lock_guard<std::mutex> xftLock(KaXftFont::xftMutex());
    auto& map = draws();
    for (auto it = map.lower_bound({display, 0}); it != map.end() && it->first.first == display;) {
        XftDrawDestroy(it->second);
        it = map.erase(it);
    }
}

std::size_t KaX11XftDrawStore::count(Display* display) {
    std::lock_guard<std::mutex> lock(drawsMutex());
    std::size_t n = 0;
    for (auto it = draws().lower_bound({display, 0}); it != draws().end() && it->first.first == display; ++it)
        ++n;
    return n;
}
