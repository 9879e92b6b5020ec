/*
 * Draws with Xlib into a pixmap shared by a window's painters and tracks one bounding box of what
 * changed. begin binds the window and seeds the box with the dirty rectangle. A drawing call then
 * has ensureDrawable_ find or create the store's entry and takes its drawable from target_, which
 * updates the context's clip and grows the box. end or the destructor copies the box to the
 * window. The pixmap and contexts belong to the store, so the painter only borrows them and
 * compares the store's generation before relying on them again.
 */
#include "gui/platform/KaX11Painter.h"

#include "gui/platform/KaX11FlushDeferral.h"
#include "gui/platform/KaX11PainterGeometry.h"
#include "gui/platform/KaX11PlatformWindow.h"
#include "gui/platform/KaX11XftDrawStore.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>

// After end the display is null, so a painter that was ended properly presents nothing a second
// time.
KaX11Painter::~KaX11Painter() {
    // Presents without unbinding: the frame of a painter dropped mid-paint still shows.
    present_();
}

// Red ends up in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: components 300, 128 and -5
// are clamped to 255, 128 and 0 and give 0xFF8000.
unsigned long KaX11Painter::pixelOf(const KaColor& color) {
    const auto channel = [](int value) { return static_cast<unsigned long>(std::clamp(value, 0, 255)); };
    return channel(color.red) << 16 | channel(color.green) << 8 | channel(color.blue);
}

// ---- Binding -----------------------------------------------------------------------

bool KaX11Painter::begin(const KaPlatformPaintEvent& event) {
    // A painter that is still bound presents its old frame first; overwriting the fields below
    // would lose what it drew.
    if (display_ != nullptr)
        end();
    window_ = event.drawable != 0 ? event.drawable : event.window;
    display_ = event.display;
    // Clamped like the window itself: the server refuses larger pixmaps.
    width_ = static_cast<int>(KaX11PlatformWindow::serverExtent(event.windowSize.width));
    height_ = static_cast<int>(KaX11PlatformWindow::serverExtent(event.windowSize.height));
    clipStack_.clear();
    // With hadEntry_ false, a missing store entry means "create one"; once it is true, the same
    // miss means the entry was released. Each binding therefore has to start from false.
    hadEntry_ = false;
    orphaned_ = false;
    generation_ = 0;
    xftDraw_ = nullptr;
    presentLeft_ = presentTop_ = presentRight_ = presentBottom_ = 0;
    // The dirty rectangle is presented even if nothing is drawn there: the window
    // may have lost those pixels, and the buffer still holds them.
    const KaRect& dirty = event.dirtyRect;
    // An empty dirty rectangle stands for the whole window.
    if (dirty.width <= 0 || dirty.height <= 0)
        addToPresent_(0, 0, width_, height_);
    else
        addToPresent_(dirty.x, dirty.y, dirty.width, dirty.height);
    if (!ensureDrawable_())
        return false;
    // The context is shared: a paint that left by an exception may have left a clip.
    XSetClipMask(display_, gc_, None);
    // Records what the XSetClipMask call just did, so syncGcClip_ does not send the same request
    // again before the first unclipped drawing call.
    entry_->gcClipKnown = true;
    entry_->gcClipped = false;
    return true;
}

void KaX11Painter::present_() {
    if (display_ == nullptr || orphaned_ || !entryAlive_())
        return;
    // Source and destination coordinates are the same, as the buffer matches the window pixel for
    // pixel; edges 10 and 50 copy 40 columns. The copy uses blitGc_ because gc_ may still hold the
    // clip of the last drawing call, which would cut the copied area.
    if (backBuffer_ != 0 && blitGc_ != nullptr && presentRight_ > presentLeft_ && presentBottom_ > presentTop_)
        XCopyArea(display_, backBuffer_, window_, blitGc_, presentLeft_, presentTop_,
                  static_cast<unsigned>(presentRight_ - presentLeft_),
                  static_cast<unsigned>(presentBottom_ - presentTop_), presentLeft_, presentTop_);
    flushDisplay_();
}

void KaX11Painter::flushDisplay_() {
    if (!KaX11FlushDeferral::deferred(display_))
        XFlush(display_);
}

KaRect KaX11Painter::presentRect() const {
    if (presentRight_ <= presentLeft_ || presentBottom_ <= presentTop_)
        return {0, 0, 0, 0};
    return {presentLeft_, presentTop_, presentRight_ - presentLeft_, presentBottom_ - presentTop_};
}

// Cuts the rectangle to the buffer and merges it into the box. The sums are done in long long so
// that an int position plus an int size cannot overflow. In a buffer 100 wide, x -10 with width 30
// covers columns 0 to 20, the right edge excluded.
void KaX11Painter::addToPresent_(long long x, long long y, long long width, long long height) {
    const long long left = std::max<long long>(0, x);
    const long long top = std::max<long long>(0, y);
    const long long right = std::min<long long>(width_, x + std::max<long long>(0, width));
    const long long bottom = std::min<long long>(height_, y + std::max<long long>(0, height));
    if (right <= left || bottom <= top)
        return;
    // An empty box is replaced rather than merged: its edges are zeros, and taking the minimum
    // with them would stretch the box to the buffer's origin.
    if (presentRight_ <= presentLeft_ || presentBottom_ <= presentTop_) {
        presentLeft_ = static_cast<int>(left);
        presentTop_ = static_cast<int>(top);
        presentRight_ = static_cast<int>(right);
        presentBottom_ = static_cast<int>(bottom);
        return;
    }
    // The result is one bounding box, not a region: 10x10 rectangles in two opposite corners of
    // the buffer make the present copy all of it.
    presentLeft_ = std::min(presentLeft_, static_cast<int>(left));
    presentTop_ = std::min(presentTop_, static_cast<int>(top));
    presentRight_ = std::max(presentRight_, static_cast<int>(right));
    presentBottom_ = std::max(presentBottom_, static_cast<int>(bottom));
}

// Callers use this as an argument of the drawing call, so a clip request it sends is queued ahead
// of the drawing. It needs a successful ensureDrawable_ before it.
std::uint64_t KaX11Painter::target_() {
    syncGcClip_();
    return unclippedTarget_();
}

std::uint64_t KaX11Painter::unclippedTarget_() {
    // The clip on top of the stack bounds every drawing call; none means the whole buffer.
    if (clipStack_.empty()) {
        addToPresent_(0, 0, width_, height_);
    } else {
        // The box grows by the whole clip, not by the shape drawn, so a short line under a large
        // clip presents the entire clip area.
        const ClipRect& top = clipStack_.back();
        addToPresent_(top.x, top.y, top.width, top.height);
    }
    return backBuffer_ != 0 ? backBuffer_ : window_;
}

void KaX11Painter::end() {
    // Must come first, because it reads the handles and edges that are reset below.
    present_();
    backBuffer_ = 0;
    entry_ = nullptr;
    gc_ = nullptr;
    blitGc_ = nullptr;
    width_ = 0;
    height_ = 0;
    clipStack_.clear();
    display_ = nullptr;
    window_ = 0;
    hadEntry_ = false;
    orphaned_ = false;
    generation_ = 0;
    xftDraw_ = nullptr;
    presentLeft_ = presentTop_ = presentRight_ = presentBottom_ = 0;
}

void KaX11Painter::flush() {
    // What went into the back buffer shows only through the present, which flushes
    // anyway: sent with it, a frame costs the connection one write instead of two.
    if (backBuffer_ != 0)
        return;
    if (display_ != nullptr && !orphaned_ && entryAlive_())
        flushDisplay_();
}

// The generation covers the whole store, so a change may concern another window; only then is the
// entry looked up and its handles compared. A binding that has had no entry yet counts as alive,
// which is why callers test display_ themselves.
bool KaX11Painter::entryAlive_() const {
    if (!hadEntry_ || generation_ == KaX11BackbufferStore::generation())
        return true;
    std::lock_guard<std::mutex> lock(KaX11BackbufferStore::sharedBackbufferMutex_());
    const auto& map = KaX11BackbufferStore::sharedBackbuffers_();
    auto it = map.find(KaX11BackbufferStore::keyOf(display_, window_));
    return it != map.end() && it->second.pixmap == backBuffer_ && it->second.gc == gc_ && it->second.blitGc == blitGc_;
}

// Makes sure the binding has a pixmap of the right size and both contexts, creating what is
// missing, and caches the handles. Returns true only with a usable gc_. Drawing methods call it
// first, so a painter that is unbound or orphaned sends no drawing requests.
bool KaX11Painter::ensureDrawable_() {
    if (display_ == nullptr || window_ == 0 || width_ <= 0 || height_ <= 0 || orphaned_)
        return false;
    // Nothing in the store changed since this binding last checked its entry.
    if (hadEntry_ && generation_ == KaX11BackbufferStore::generation())
        return gc_ != nullptr;
    std::lock_guard<std::mutex> lock(KaX11BackbufferStore::sharedBackbufferMutex_());
    auto& map = KaX11BackbufferStore::sharedBackbuffers_();
    const auto key = KaX11BackbufferStore::keyOf(display_, window_);
    auto it = map.find(key);
    if (it == map.end()) {
        if (hadEntry_) {
            // Released while bound (window destroyed, display shut down): the
            // resources are gone and the display may be closed.
            orphaned_ = true;
            backBuffer_ = 0;
            entry_ = nullptr;
            gc_ = nullptr;
            blitGc_ = nullptr;
            return false;
        }
        it = map.emplace(key, SharedBackbuffer{}).first;
        KaX11BackbufferStore::noteChange_();
    }
    SharedBackbuffer& entry = it->second;
    // A pixmap cannot be resized, so a new size means a new one. The Xft draw made for the old
    // pixmap is forgotten before the pixmap is freed, since it refers to it. The contexts are
    // kept.
    if (entry.pixmap != 0 && (entry.width != width_ || entry.height != height_)) {
        KaX11XftDrawStore::forget(display_, entry.pixmap);
        XFreePixmap(display_, entry.pixmap);
        entry.pixmap = 0;
    }
    if (entry.pixmap == 0) {
        const int depth = DefaultDepth(display_, DefaultScreen(display_));
        entry.pixmap = XCreatePixmap(display_, window_, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                                     static_cast<unsigned>(depth));
        entry.width = width_;
        entry.height = height_;
        // The contents of a new pixmap are undefined until filled. The fill uses a temporary
        // context because entry.gc may not exist yet or may hold a clip that would leave part of
        // the buffer unfilled.
        if (entry.pixmap != 0) {
            // A new buffer starts as the windows' background.
            GC blank = XCreateGC(display_, entry.pixmap, 0, nullptr);
            XSetForeground(display_, blank, 0xF9F9F9);
            XFillRectangle(display_, entry.pixmap, blank, 0, 0, static_cast<unsigned>(width_),
                           static_cast<unsigned>(height_));
            XFreeGC(display_, blank);
        }
        KaX11BackbufferStore::noteChange_();
        // The window shows nothing of this buffer yet.
        addToPresent_(0, 0, width_, height_);
    }
    if (entry.gc == nullptr) {
        KaX11BackbufferStore::noteChange_();
        entry.gc = XCreateGC(display_, window_, 0, nullptr);
        entry.gcClipKnown = true; // a new context has no clip
        entry.gcClipped = false;
        if (entry.gc != nullptr)
            XSetGraphicsExposures(display_, entry.gc, False);
    }
    if (entry.blitGc == nullptr) {
        KaX11BackbufferStore::noteChange_();
        entry.blitGc = XCreateGC(display_, window_, 0, nullptr);
        // With graphics exposures on, the server would answer copies made with this context with
        // GraphicsExpose or NoExpose events, which would land in the event queue.
        if (entry.blitGc != nullptr)
            XSetGraphicsExposures(display_, entry.blitGc, False);
    }
    backBuffer_ = entry.pixmap;
    entry_ = &entry;
    gc_ = entry.gc;
    blitGc_ = entry.blitGc;
    hadEntry_ = true;
    // Read after the changes above, so that this binding's own additions to the store do not make
    // its next call take the lock and search again.
    generation_ = KaX11BackbufferStore::generation();
    return gc_ != nullptr;
}

void KaX11Painter::setForeground_(const KaColor& color) {
    if (display_ == nullptr || gc_ == nullptr)
        return;
    XSetForeground(display_, gc_, pixelOf(color));
}

// Unlike setForeground_, this does not check the binding, so call it only after ensureDrawable_
// has succeeded.
void KaX11Painter::setLine_(int lineWidth, int style, int cap, int join) {
    XSetLineAttributes(display_, gc_, kaX11LineWidth(lineWidth), style, cap, join);
}

// ---- Clip stack --------------------------------------------------------------------

void KaX11Painter::pushClipRect(const KaRect& rect) {
    if (!ensureDrawable_())
        return;
    KaX11DeviceRect device;
    // The result is not tested: an empty rectangle is pushed as well, so that the matching
    // popClipRect removes this level and not the one below.
    KaX11DeviceRect::from(rect.x, rect.y, std::max(0, rect.width), std::max(0, rect.height), device);
    ClipRect clip{device.x, device.y, static_cast<std::uint16_t>(device.width),
                  static_cast<std::uint16_t>(device.height)};
    // Each level is stored already cut by the one below, so only the top has to be consulted when
    // drawing. A top at 10,10 of 100x50 and a new clip at 90,40 of 50x50 leave 90,40 of 20x20.
    // Clips that do not meet get size 0, which adds nothing to the present box.
    if (!clipStack_.empty()) {
        const ClipRect& top = clipStack_.back();
        const int left = std::max<int>(top.x, clip.x);
        const int upper = std::max<int>(top.y, clip.y);
        const int right = std::min<int>(clip.x + clip.width, top.x + top.width);
        const int bottom = std::min<int>(clip.y + clip.height, top.y + top.height);
        clip = {static_cast<std::int16_t>(left), static_cast<std::int16_t>(upper),
                static_cast<std::uint16_t>(std::max(0, right - left)),
                static_cast<std::uint16_t>(std::max(0, bottom - upper))};
    }
    clipStack_.push_back(clip);
}

void KaX11Painter::popClipRect() {
    if (display_ == nullptr || gc_ == nullptr || clipStack_.empty() || orphaned_ || !entryAlive_())
        return;
    // Sends nothing to the server; the context keeps the old clip until syncGcClip_ runs for the
    // next drawing call that needs it.
    clipStack_.pop_back();
}

// The context's clip follows the stack only when something is drawn with the context,
// and only when it differs: text goes through Xft with a clip of its own, so a clip
// pushed and popped around it costs the server nothing.
void KaX11Painter::syncGcClip_() {
    if (display_ == nullptr || gc_ == nullptr || entry_ == nullptr)
        return;
    SharedBackbuffer& e = *entry_;
    if (clipStack_.empty()) {
        // While gcClipKnown is false the recorded clip means nothing, and the request is sent
        // whatever the other fields hold.
        if (e.gcClipKnown && !e.gcClipped)
            return;
        XSetClipMask(display_, gc_, None);
        e.gcClipped = false;
    } else {
        const ClipRect& top = clipStack_.back();
        if (e.gcClipKnown && e.gcClipped && e.gcClipX == top.x && e.gcClipY == top.y && e.gcClipWidth == top.width &&
            e.gcClipHeight == top.height)
            return;
        XRectangle rectangle{top.x, top.y, top.width, top.height};
        // The origin is 0,0 because the stack holds buffer coordinates. The fields set after it
        // must repeat exactly what was sent, or a later comparison would skip a clip that is
        // needed.
        XSetClipRectangles(display_, gc_, 0, 0, &rectangle, 1, Unsorted);
        e.gcClipped = true;
        e.gcClipX = top.x;
        e.gcClipY = top.y;
        e.gcClipWidth = top.width;
        e.gcClipHeight = top.height;
    }
    e.gcClipKnown = true;
}

// ---- Simple primitives -------------------------------------------------------------

void KaX11Painter::clear(const KaColor& color) {
    if (!ensureDrawable_())
        return;
    setForeground_(color);
    // The rectangle is the full buffer, but target_ has put the stack's clip on the context, so
    // clearing under a clip changes only the clipped part.
    XFillRectangle(display_, target_(), gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
}

void KaX11Painter::fillRect(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) {
    if (!ensureDrawable_())
        return;
    KaX11DeviceRect device;
    if (!KaX11DeviceRect::from(rect, device))
        return;
    setForeground_(fill);
    XFillRectangle(display_, target_(), gc_, device.x, device.y, device.width, device.height);
    // The border goes on after the fill, so it covers the fill's edge. drawRect starts from the
    // original rectangle and sets its own colour and line style.
    if (borderWidth >= 1)
        drawRect(rect, border, borderWidth);
}

void KaX11Painter::drawRect(const KaRect& rect, const KaColor& color, int lineWidth) {
    if (!ensureDrawable_())
        return;
    KaX11DeviceRect device;
    if (!KaX11DeviceRect::from(rect, device))
        return;
    setForeground_(color);
    setLine_(lineWidth, LineSolid, CapButt, JoinMiter);
    // X outlines run to x + width inclusive: a thin outline of width 10 at 0 touches columns 0 to
    // 10, whereas XFillRectangle of the same size fills 0 to 9.
    XDrawRectangle(display_, target_(), gc_, device.x, device.y, device.width, device.height);
}

void KaX11Painter::drawDashedRect(const KaRect& rect, const KaColor& color, int lineWidth, int dashLength,
                                  int gapLength) {
    if (!ensureDrawable_() || rect.width <= 0 || rect.height <= 0)
        return;
    KaX11DeviceRect device;
    KaX11DeviceRect::from(rect, device);
    setForeground_(color);
    // One-byte dash lengths; zero would be a protocol error.
    const char dashes[2] = {static_cast<char>(std::clamp(dashLength <= 0 ? 4 : dashLength, 1, 255)),
                            static_cast<char>(std::clamp(gapLength <= 0 ? 4 : gapLength, 1, 255))};
    // Lengths of 0 or less become 4 and 300 becomes 255. Offset 0 starts the pattern at the
    // beginning of a dash.
    XSetDashes(display_, gc_, 0, dashes, 2);
    setLine_(lineWidth <= 0 ? 1 : lineWidth, LineOnOffDash, CapButt, JoinMiter);
    XDrawRectangle(display_, target_(), gc_, device.x, device.y, device.width, device.height);
    // Back to solid lines, because the context is shared and would otherwise keep the dashed style
    // after this call.
    setLine_(1, LineSolid, CapButt, JoinMiter);
}

void KaX11Painter::drawLine(int x1, int y1, int x2, int y2, const KaColor& color, int lineWidth) {
    if (!ensureDrawable_())
        return;
    setForeground_(color);
    setLine_(lineWidth, LineSolid, CapRound, JoinRound);
    // An x of 40000 is sent as 32767; a plain cast to 16 bits would wrap it to -25536, on the
    // other side of the window.
    XDrawLine(display_, target_(), gc_, saturateCoordinate(x1), saturateCoordinate(y1), saturateCoordinate(x2),
              saturateCoordinate(y2));
}

void KaX11Painter::fillEllipse(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) {
    if (!ensureDrawable_())
        return;
    KaX11DeviceRect device;
    if (!KaX11DeviceRect::from(rect, device))
        return;
    setForeground_(fill);
    // X measures arc angles in 64ths of a degree, so 360 * 64 is a full turn, starting at three
    // o'clock.
    XFillArc(display_, target_(), gc_, device.x, device.y, device.width, device.height, 0, 360 * 64);
    if (borderWidth >= 1)
        drawEllipse(rect, border, borderWidth);
}

void KaX11Painter::drawEllipse(const KaRect& rect, const KaColor& color, int lineWidth) {
    if (!ensureDrawable_())
        return;
    KaX11DeviceRect device;
    if (!KaX11DeviceRect::from(rect, device))
        return;
    setForeground_(color);
    setLine_(lineWidth, LineSolid, CapRound, JoinRound);
    XDrawArc(display_, target_(), gc_, device.x, device.y, device.width, device.height, 0, 360 * 64);
}

// Draws nothing and leaves the present box as it is; false tells the caller that the frame was not
// taken.
bool KaX11Painter::drawNativeVideoFrame(const KaRect&, const KaVideoFrame&) {
    return false;
}
