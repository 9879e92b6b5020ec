/*
 * Gathers damage per window and turns it into synthetic Expose events. A report merges its
 * rectangle into the window's record and marks it dirty; the flush takes the dirty records under
 * the lock, marks them in flight and sends their events once the lock is released. When an event
 * has been seen back, the finish call makes damage held meanwhile due, or drops the record. The
 * static functions forward to one tracker, whose mutex guards both the records and the set of
 * destroyed ids.
 */
#include "gui/platform/KaWidgetPlatformAdapter.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

struct WorkEntry {
    Display* display = nullptr;
    std::uint64_t window = 0;
    KaWidgetPlatformAdapter::DamageRect rect;
};

// Saturates instead of wrapping: damage far outside the 16-bit range stays at its edge.
std::int16_t saturate16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32768, 32767));
}

// The floor of 1 keeps damage from becoming empty, and 70000 becomes 65535.
std::uint16_t saturateSize(std::int64_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 1, 65535));
}

// Gives the smallest rectangle that covers the damage held so far and the new one. Held {10, 10,
// 20, 20} and new {25, 5, 10, 10} have the edges left 10, top 5, right 35, bottom 30, so the
// result is {10, 5, 25, 25}. The sums are made in 64 bits, so a large int position plus a size
// cannot overflow before it is saturated.
KaWidgetPlatformAdapter::DamageRect mergedRect(const KaWidgetPlatformAdapter::PendingWindow& record,
                                               const KaRect& rect) {
    const std::int64_t w = rect.width > 0 ? rect.width : 1;
    const std::int64_t h = rect.height > 0 ? rect.height : 1;
    if (!record.hasRect)
        return {saturate16(rect.x), saturate16(rect.y), saturateSize(w), saturateSize(h)};
    const KaWidgetPlatformAdapter::DamageRect& old = record.rect;
    const std::int64_t left = std::min<std::int64_t>(old.x, rect.x);
    const std::int64_t top = std::min<std::int64_t>(old.y, rect.y);
    const std::int64_t right = std::max<std::int64_t>(old.x + old.width, rect.x + w);
    const std::int64_t bottom = std::max<std::int64_t>(old.y + old.height, rect.y + h);
    return {saturate16(left), saturate16(top), saturateSize(right - left), saturateSize(bottom - top)};
}

} // namespace

// ---- The tracker -------------------------------------------------------------------

void KaWidgetPlatformAdapter::LinuxExposeTracker::invalidateRect(const KaWidgetPlatformHandle& handle,
                                                                 const KaRect& rect) {
    if (!handle.isValid())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // This test must come before the look-up below, because operator[] would make a new record for
    // the destroyed window.
    if (destroyed_.count(handle.window) != 0)
        return;
    PendingWindow& record = windows_[handle.window];
    record.display = handle.display;
    record.rect = mergedRect(record, rect);
    record.hasRect = true;
    // While an Expose is out the rectangle only grows; finishSyntheticExpose() marks it dirty
    // later. This keeps a window to one outstanding event.
    if (!record.inFlight)
        record.dirty = true;
}

void KaWidgetPlatformAdapter::LinuxExposeTracker::flushDamage() {
    std::vector<WorkEntry> work;
    work.reserve(16);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [window, record] : windows_) {
            if (!record.dirty || !record.hasRect || record.display == nullptr)
                continue;
            work.push_back({record.display, window, record.rect});
            // The state changes before the event is sent. Damage reported from here on starts a
            // new rectangle, as hasRect is false, and waits for the finish call instead of being
            // lost.
            record.inFlight = true;
            record.hasRect = false;
            record.dirty = false;
        }
    }
    // No X call while the lock is held: the display has its own lock (threads mode).
    std::set<Display*> displays;
    for (const WorkEntry& entry : work) {
        if (entry.display == nullptr || entry.window == 0)
            continue;
        XEvent event{};
        event.xexpose.type = Expose;
        event.xexpose.window = entry.window;
        event.xexpose.x = entry.rect.x;
        event.xexpose.y = entry.rect.y;
        event.xexpose.width = entry.rect.width == 0 ? 1 : entry.rect.width;
        event.xexpose.height = entry.rect.height == 0 ? 1 : entry.rect.height;
        // A count of 0 says that no further Expose of this series follows, so a handler that waits
        // for the last one paints now.
        event.xexpose.count = 0;
        XSendEvent(entry.display, entry.window, False, ExposureMask, &event);
        displays.insert(entry.display);
    }
    // XSendEvent only queues the request. The set makes each connection flush once, however many
    // windows it had.
    for (Display* display : displays)
        XFlush(display);
}

void KaWidgetPlatformAdapter::LinuxExposeTracker::finishSyntheticExpose(std::uint64_t window) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return;
    PendingWindow& record = it->second;
    record.inFlight = false;
    // Damage that came in during the flight is sent by the next flush. With none held the record
    // is erased, and the next report makes a fresh one.
    if (record.hasRect)
        record.dirty = true;
    else if (!record.dirty)
        windows_.erase(it);
}

void KaWidgetPlatformAdapter::LinuxExposeTracker::forgetWindow(std::uint64_t window) {
    if (window == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(window);
    destroyed_.insert(window);
}

// X may hand out the id of a destroyed window again, so a new window has to clear the mark that
// forgetWindow() left, or its damage would be refused.
void KaWidgetPlatformAdapter::LinuxExposeTracker::windowCreated(std::uint64_t window) {
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_.erase(window);
}

std::optional<KaWidgetPlatformAdapter::PendingWindow>
KaWidgetPlatformAdapter::LinuxExposeTracker::pendingWindow(std::uint64_t window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end())
        return std::nullopt;
    return it->second;
}

// ---- Static entry points -----------------------------------------------------------

KaWidgetPlatformAdapter::LinuxExposeTracker& KaWidgetPlatformAdapter::exposeTracker() {
    static LinuxExposeTracker tracker;
    return tracker;
}

void KaWidgetPlatformAdapter::invalidateRect(const KaWidgetPlatformHandle& handle, const KaRect& rect) {
    exposeTracker().invalidateRect(handle, rect);
}

void KaWidgetPlatformAdapter::flushDamage() {
    exposeTracker().flushDamage();
}

void KaWidgetPlatformAdapter::finishSyntheticExpose(std::uint64_t window) {
    exposeTracker().finishSyntheticExpose(window);
}

void KaWidgetPlatformAdapter::forgetWindow(std::uint64_t window) {
    exposeTracker().forgetWindow(window);
}

void KaWidgetPlatformAdapter::windowCreated(std::uint64_t window) {
    exposeTracker().windowCreated(window);
}

std::optional<KaWidgetPlatformAdapter::PendingWindow> KaWidgetPlatformAdapter::pendingWindow_(std::uint64_t window) {
    return exposeTracker().pendingWindow(window);
}
