#pragma once

#include "gui/platform/KaPlatformPainter.h"
#include "gui/platform/KaX11BackbufferStore.h"
#include "gui/platform/KaX11Forward.h"
#include "gui/platform/KaX11XftDrawStore.h"

#include <cstdint>
#include <string>
#include <vector>

class KaXftFont;

// The Xlib painter. It draws into the back-buffer pixmap its window shares with
// every other painter of that window, and copies it to the window when painting
// ends, so a repaint of a small rectangle keeps the rest of the previous frame and
// the window never shows a half-drawn one. Only what changed is copied: the
// request's dirty rectangle and whatever was drawn, each as far as its clip allows. Unbound, or after its
// window's entry was released, every operation does nothing. GUI thread only.
class KaX11Painter : public KaPlatformPainter {
public:
    using SharedBackbuffer = KaX11BackbufferStore::SharedBackbuffer;

    // An X rectangle: 16-bit origin, unsigned 16-bit size.
    struct ClipRect {
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        friend bool operator==(const ClipRect&, const ClipRect&) = default;
    };

    // A few clip levels made room for here, so that painting a frame allocates none.
    KaX11Painter() { clipStack_.reserve(8); }
    ~KaX11Painter() override;
    KaX11Painter(const KaX11Painter&) = delete;
    KaX11Painter& operator=(const KaX11Painter&) = delete;

    void clear(const KaColor& color) override;
    void fillRect(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) override;
    void fillRoundedRect(const KaRect& rect, int radius, const KaColor& fill, const KaColor& border,
                         int borderWidth) override;
    void fillRoundedRect(const KaRect& rect, int topLeft, int topRight, int bottomRight, int bottomLeft,
                         const KaColor& fill, const KaColor& border, int borderWidth) override;
    void drawRect(const KaRect& rect, const KaColor& color, int lineWidth) override;
    void drawDashedRect(const KaRect& rect, const KaColor& color, int lineWidth, int dashLength,
                        int gapLength) override;
    void drawLine(int x1, int y1, int x2, int y2, const KaColor& color, int lineWidth) override;
    void fillPolygon(const KaPoint* points, int count, const KaColor& fill, const KaColor& border,
                     int borderWidth) override;
    void pushClipRect(const KaRect& rect) override;
    void popClipRect() override;
    void fillEllipse(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) override;
    void drawEllipse(const KaRect& rect, const KaColor& color, int lineWidth) override;
    void drawImage(const KaRect& target, const KaImage& image, const KaRect* source) override;
    bool drawBgra32(const KaRect& target, const std::uint8_t* pixels, int width, int height, int stride) override;
    bool drawNativeVideoFrame(const KaRect& target, const KaVideoFrame& frame) override;
    void drawText(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags, const KaColor& color,
                  const KaFont& font) override;
    // Presenting belongs to end and the destructor.
    void finalize() override {}

    bool begin(const KaPlatformPaintEvent& event) override;
    void end() override;
    // Sends what was drawn straight on the window; drawing in the back buffer goes
    // out with the present. Presents flush, except inside the event pump's dispatch
    // (KaX11FlushDeferral), which flushes once its queue is drained.
    void flush() override;

    // What the painter is bound to, for tests and benchmarks.
    Display* display() const { return display_; }
    std::uint64_t window() const { return window_; }
    std::uint64_t backBuffer() const { return backBuffer_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<ClipRect>& clipStack() const { return clipStack_; }
    // What the next present copies, in buffer pixels; empty when nothing would be.
    KaRect presentRect() const;

    // Coordinates sent to the server saturate instead of wrapping.
    static std::int16_t saturateCoordinate(long long value) {
        return static_cast<std::int16_t>(value < -32767 ? -32767 : value > 32767 ? 32767 : value);
    }
    // The 24-bit true-colour pixel of a colour, each component clamped to 0..255.
    static unsigned long pixelOf(const KaColor& color);
    // The radius a one-radius rounded rectangle really uses, and the segments per corner.
    static long long roundedRadius(const KaRect& rect, int radius);
    static int arcSegments(long long radius);

private:
    bool ensureDrawable_();
    // True while the entry this painter drew into still exists unchanged; the
    // window's destruction or the integration's shutdown frees it.
    bool entryAlive_() const;
    void setForeground_(const KaColor& color);
    // The drawable of a drawing call with the context, noting that the call may change
    // what its clip allows; the context's clip is brought in step with the stack first.
    std::uint64_t target_();
    // The same for a call that clips by itself (Xft), leaving the context's clip as it is.
    std::uint64_t unclippedTarget_();
    void addToPresent_(long long x, long long y, long long width, long long height);
    void present_();
    // XFlush, unless the event pump painting this frame sends it with the rest.
    void flushDisplay_();
    void setLine_(int lineWidth, int style, int cap, int join);
    void syncGcClip_();
    void fillOutline_(const std::vector<KaPoint>& points, const KaColor& fill, const KaColor& border, int borderWidth);
    void drawTextBytes_(long long x, long long baseline, const KaString& text, void* font, const KaColor& color);
    // The box holding every pixel a text's glyphs change, in buffer pixels.
    struct InkBox;
    void clipXftDraw_(KaX11XftDrawStore::Entry& draw, const InkBox& ink);
    KaX11XftDrawStore::Entry* xftDrawEntry_();
    void drawXftGlyphsLocked_(long long x, long long baseline, const KaString& text, KaXftFont* font,
                              const KaColor& color, KaX11XftDrawStore::Entry& draw);
    // The clip stack's top's horizontal extent, or the buffer's.
    long long clipLeft_() const;
    long long clipRight_() const;
    void drawWrappedText_(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags,
                          const KaColor& color, const KaFont& font, KaXftFont* loaded);

    Display* display_ = nullptr;
    std::uint64_t window_ = 0;
    GC gc_ = nullptr;
    GC blitGc_ = nullptr;
    std::uint64_t backBuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::vector<ClipRect> clipStack_;
    // The store's entry of the bound window, found with gc_: it records the context's clip.
    SharedBackbuffer* entry_ = nullptr;
    // The Xft draw last used, for which drawable and under which store generation.
    KaX11XftDrawStore::Entry* xftDraw_ = nullptr;
    std::uint64_t xftDrawDrawable_ = 0;
    std::uint64_t xftDrawGeneration_ = 0;
    // Set once this binding has an entry; a missing entry afterwards means it was
    // released under us, and the painter then stays silent until the next begin.
    bool hadEntry_ = false;
    bool orphaned_ = false;
    // The store's generation when this binding last found its entry unchanged.
    std::uint64_t generation_ = 0;
    // The part of the buffer to present, as edges; empty while right <= left.
    int presentLeft_ = 0;
    int presentTop_ = 0;
    int presentRight_ = 0;
    int presentBottom_ = 0;
};
