#include "gui/platform/KaX11XftDrawStore.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include "gui/platform/KaXftFont.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

using Key = std::pair<Display*, std::uint64_t>;

// A map: an entry stays where it is while others come and go.
std::map<Key, KaX11XftDrawStore::Entry>& draws() {
    // Never destroyed: a window may be torn down while the process exits.
    static auto* map = new std::map<Key, KaX11XftDrawStore::Entry>();
    return *map;
}

std::mutex& drawsMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

} // namespace

XftDraw* KaX11XftDrawStore::drawFor(Display* display, std::uint64_t drawable) {
    Entry* entry = entryFor(display, drawable);
    return entry != nullptr ? entry->draw : nullptr;
}

KaX11XftDrawStore::Entry* KaX11XftDrawStore::entryFor(Display* display, std::uint64_t drawable) {
    if (display == nullptr || drawable == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(drawsMutex());
    auto it = draws().find({display, drawable});
    if (it != draws().end())
        return &it->second;
    const int screen = DefaultScreen(display);
    std::lock_guard<std::mutex> xftLock(KaXftFont::xftMutex());
    XftDraw* draw = XftDrawCreate(display, static_cast<Drawable>(drawable), DefaultVisual(display, screen),
                                  DefaultColormap(display, screen));
    if (draw == nullptr)
        return nullptr;
    Entry entry;
    entry.draw = draw;
    return &draws().emplace(Key{display, drawable}, entry).first->second;
}

// With the render extension the clip goes on the draw's picture directly: Xft's own
// clip setters copy every rectangle list into a new allocation first. Xft is never given
// a clip for a stored draw, so its picture, made with none, keeps the one set here.
void KaX11XftDrawStore::clipTo(Entry& entry, std::int16_t x, std::int16_t y, std::uint16_t width,
                               std::uint16_t height) {
    if (entry.clipped && entry.clipX == x && entry.clipY == y && entry.clipWidth == width && entry.clipHeight == height)
        return;
    XRectangle clip{x, y, width, height};
    if (const Picture picture = XftDrawPicture(entry.draw))
        XRenderSetPictureClipRectangles(XftDrawDisplay(entry.draw), picture, 0, 0, &clip, 1);
    else if (!XftDrawSetClipRectangles(entry.draw, 0, 0, &clip, 1))
        return; // out of memory: Xft kept the clip the entry describes
    entry.clipped = true;
    entry.clipX = x;
    entry.clipY = y;
    entry.clipWidth = width;
    entry.clipHeight = height;
}

void KaX11XftDrawStore::unclip(Entry& entry) {
    if (!entry.clipped)
        return;
    if (const Picture picture = XftDrawPicture(entry.draw)) {
        XRenderPictureAttributes none{};
        none.clip_mask = None;
        XRenderChangePicture(XftDrawDisplay(entry.draw), picture, CPClipMask, &none);
    } else {
        XftDrawSetClip(entry.draw, nullptr);
    }
    entry.clipped = false;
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
        XftDrawDestroy(it->second.draw);
    }
    draws().erase(it);
}

void KaX11XftDrawStore::releaseDisplay(Display* display) {
    std::lock_guard<std::mutex> lock(drawsMutex());
    std::lock_guard<std::mutex> xftLock(KaXftFont::xftMutex());
    auto& map = draws();
    for (auto it = map.lower_bound({display, 0}); it != map.end() && it->first.first == display;) {
        XftDrawDestroy(it->second.draw);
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
