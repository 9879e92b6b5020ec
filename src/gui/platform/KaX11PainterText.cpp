// Text of the X11 painter: UTF-8 drawn anti-aliased through Xft, each character in
// the font that has it, placed by the flags.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaTextLineWrap.h"
#include "gui/platform/KaX11Painter.h"
#include "gui/platform/KaX11PainterGeometry.h"
#include "gui/platform/KaX11XftDrawStore.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr unsigned short channel16(int value) {
    return static_cast<unsigned short>(std::clamp(value, 0, 255) * 257);
}

} // namespace

struct KaX11Painter::InkBox {
    long long left = LLONG_MAX;
    long long top = LLONG_MAX;
    long long right = LLONG_MIN;
    long long bottom = LLONG_MIN;
    void add(const KaXftFont::Glyph& glyph, long long x, long long baseline);
    bool inside(long long x, long long y, long long width, long long height) const;
};

void KaX11Painter::InkBox::add(const KaXftFont::Glyph& glyph, long long x, long long baseline) {
    if (glyph.inkRight <= glyph.inkLeft || glyph.inkBottom <= glyph.inkTop)
        return;
    left = std::min(left, x + glyph.inkLeft);
    right = std::max(right, x + glyph.inkRight);
    top = std::min(top, baseline + glyph.inkTop);
    bottom = std::max(bottom, baseline + glyph.inkBottom);
}

bool KaX11Painter::InkBox::inside(long long x, long long y, long long width, long long height) const {
    if (right <= left)
        return true; // no ink: nothing to cut
    return left >= x && right <= x + width && top >= y && bottom <= y + height;
}

void KaX11Painter::drawText(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags,
                            const KaColor& color, const KaFont& font) {
    // The context's colour is set only for what the context draws: Xft takes its own.
    if (!ensureDrawable_() || text.empty())
        return;
    KaXftFont* loaded = KaLinuxFontCache::acquire(display_, font);
    if (loaded != nullptr && flags.testFlag(DrawTextFormat::WordBreak) && rect.width > 0) {
        drawWrappedText_(rect, text, flags, color, font, loaded);
        return;
    }
    // The clip depends on the rect alone; pushed first, it takes no lock under Xft's.
    const bool clipped = rect.width > 0 && rect.height > 0;
    if (clipped)
        pushClipRect(rect);
    // Xft's road measures, lays out and draws the line under one hold of Xft's lock; its
    // draw is found first, since making one takes that lock too.
    KaX11XftDrawStore::Entry* xftDraw = nullptr;
    std::unique_lock<std::mutex> xftLock;
    if (loaded != nullptr && loaded->primary() != nullptr) {
        xftDraw = xftDrawEntry_();
        if (xftDraw != nullptr)
            xftLock = std::unique_lock<std::mutex>(KaXftFont::xftMutex());
    }
    long long ascent = rect.height;
    long long descent = 0;
    long long width = 8LL * static_cast<long long>(text.size());
    if (loaded != nullptr) {
        ascent = loaded->ascent();
        descent = loaded->descent();
        width =
            xftLock.owns_lock() ? loaded->widthUntilLocked(text, text.size()) : loaded->widthUntil(text, text.size());
    }
    long long x = rect.x;
    if (flags.testFlag(DrawTextFormat::HCenter))
        x += (rect.width - width) / 2;
    else if (flags.testFlag(DrawTextFormat::Right))
        x += rect.width - width;
    long long baseline = rect.y + ascent;
    if (flags.testFlag(DrawTextFormat::VCenter))
        baseline += (rect.height - (ascent + descent)) / 2;
    else if (flags.testFlag(DrawTextFormat::Bottom))
        baseline = static_cast<long long>(rect.y) + rect.height - descent;

    if (xftLock.owns_lock()) {
        drawXftGlyphsLocked_(x, baseline, text, loaded, color, *xftDraw);
        xftLock.unlock();
    } else {
        drawTextBytes_(x, baseline, text, loaded, color);
    }
    if (font.underline) {
        KaX11DeviceRect line;
        if (KaX11DeviceRect::from(x, baseline + 1, width, 1, line)) {
            setForeground_(color);
            XFillRectangle(display_, target_(), gc_, line.x, line.y, line.width, line.height);
        }
    }
    if (clipped)
        popClipRect();
}

// Word-wrapped text: each line placed by the horizontal flags, the block of lines by
// the vertical ones, all cut at the rect.
void KaX11Painter::drawWrappedText_(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags,
                                    const KaColor& color, const KaFont& font, KaXftFont* loaded) {
    const KaTextLineMeasure measure{
        [loaded](std::string_view run) { return loaded->widthUntil(run, run.size()); },
        [loaded](std::string_view run, long long width) { return loaded->characterAt(run, width); }};
    const std::vector<std::string_view> lines = kaWrapTextLines(text, rect.width, measure);
    const long long ascent = loaded->ascent();
    const long long lineHeight = ascent + loaded->descent();
    const long long blockHeight = lineHeight * static_cast<long long>(lines.size());
    long long top = rect.y;
    if (flags.testFlag(DrawTextFormat::VCenter))
        top += (rect.height - blockHeight) / 2;
    else if (flags.testFlag(DrawTextFormat::Bottom))
        top = static_cast<long long>(rect.y) + rect.height - blockHeight;

    const bool clipped = rect.height > 0;
    if (clipped)
        pushClipRect(rect);
    long long baseline = top + ascent;
    for (std::string_view line : lines) {
        const long long width = loaded->widthUntil(line, line.size());
        long long x = rect.x;
        if (flags.testFlag(DrawTextFormat::HCenter))
            x += (rect.width - width) / 2;
        else if (flags.testFlag(DrawTextFormat::Right))
            x += rect.width - width;
        if (!line.empty())
            drawTextBytes_(x, baseline, KaString(line.data(), line.size()), loaded, color);
        KaX11DeviceRect underline;
        if (font.underline && KaX11DeviceRect::from(x, baseline + 1, width, 1, underline)) {
            setForeground_(color);
            XFillRectangle(display_, target_(), gc_, underline.x, underline.y, underline.width, underline.height);
        }
        baseline += lineHeight;
    }
    if (clipped)
        popClipRect();
}

// Lays out only the glyphs that can reach the buffer, so a huge text costs what its
// visible part costs, and sends them in one request.
void KaX11Painter::drawTextBytes_(long long x, long long baseline, const KaString& text, void* fontHandle,
                                  const KaColor& color) {
    auto* font = static_cast<KaXftFont*>(fontHandle);
    const short y = saturateCoordinate(baseline);
    if (font == nullptr) {
        setForeground_(color);
        const std::uint64_t drawable = target_();
        // Unknown glyph widths: only what can reach the protocol's coordinate range.
        const int length = static_cast<int>(std::min<std::size_t>(text.size(), 4096));
        XDrawString(display_, drawable, gc_, saturateCoordinate(x), y, text.data(), length);
        return;
    }
    if (font->primary() == nullptr) {
        thread_local std::vector<KaXftFont::Placed> placed;
        placed.clear();
        font->layout(text, x, clipLeft_(), clipRight_(), placed);
        if (placed.empty())
            return;
        // The core road: one byte per character, drawn with the graphics context.
        setForeground_(color);
        const std::uint64_t drawable = target_();
        XSetFont(display_, gc_, font->core()->fid);
        std::string bytes;
        bytes.reserve(placed.size());
        for (const KaXftFont::Placed& glyph : placed)
            bytes += static_cast<char>(glyph.glyph.index);
        XDrawString(display_, drawable, gc_, saturateCoordinate(placed.front().x), y, bytes.data(),
                    static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
        return;
    }
    KaX11XftDrawStore::Entry* draw = xftDrawEntry_();
    if (draw == nullptr)
        return;
    std::lock_guard<std::mutex> xftLock(KaXftFont::xftMutex());
    drawXftGlyphsLocked_(x, baseline, text, font, color, *draw);
}

long long KaX11Painter::clipLeft_() const {
    return clipStack_.empty() ? 0 : clipStack_.back().x;
}

long long KaX11Painter::clipRight_() const {
    return clipStack_.empty() ? width_ : clipStack_.back().x + clipStack_.back().width;
}

// The store's draw of the drawable, kept by the painter while the back buffer store
// stands: every forgetting of a draw comes with a change there.
KaX11XftDrawStore::Entry* KaX11Painter::xftDrawEntry_() {
    const std::uint64_t drawable = backBuffer_ != 0 ? backBuffer_ : window_;
    const std::uint64_t generation = KaX11BackbufferStore::generation();
    if (xftDraw_ == nullptr || xftDrawDrawable_ != drawable || xftDrawGeneration_ != generation) {
        xftDraw_ = KaX11XftDrawStore::entryFor(display_, drawable);
        xftDrawDrawable_ = drawable;
        xftDrawGeneration_ = generation;
    }
    return xftDraw_;
}

void KaX11Painter::drawXftGlyphsLocked_(long long x, long long baseline, const KaString& text, KaXftFont* font,
                                        const KaColor& color, KaX11XftDrawStore::Entry& draw) {
    thread_local std::vector<KaXftFont::Placed> placed;
    placed.clear();
    font->layoutLocked(text, x, clipLeft_(), clipRight_(), placed);
    if (placed.empty())
        return;
    unclippedTarget_(); // what the glyphs may change is presented
    const short y = saturateCoordinate(baseline);
    thread_local std::vector<XftGlyphFontSpec> specs;
    specs.clear();
    InkBox ink;
    for (const KaXftFont::Placed& glyph : placed) {
        const short gx = saturateCoordinate(glyph.x);
        specs.push_back({glyph.glyph.font, glyph.glyph.index, gx, y});
        ink.add(glyph.glyph, gx, y);
    }
    clipXftDraw_(draw, ink);
    // KaColor is opaque: the text covers what it is drawn on, blended only at glyph edges.
    XftColor xftColor{};
    xftColor.pixel = pixelOf(color);
    xftColor.color = {channel16(color.red), channel16(color.green), channel16(color.blue), 0xFFFF};
    XftDrawGlyphFontSpec(draw.draw, &xftColor, specs.data(), static_cast<int>(specs.size()));
}
// The clip stack's top, unless the text's ink lies inside it: the glyphs then change the
// same pixels under any clip that holds their ink, so the draw keeps the clip it has
// when that one does, and otherwise goes without (most labels fit their rectangle, and a
// text needing no clip then sends no clip request).
void KaX11Painter::clipXftDraw_(KaX11XftDrawStore::Entry& draw, const InkBox& ink) {
    if (clipStack_.empty()) {
        KaX11XftDrawStore::unclip(draw);
        return;
    }
    const ClipRect& top = clipStack_.back();
    if (!ink.inside(top.x, top.y, top.width, top.height)) {
        KaX11XftDrawStore::clipTo(draw, top.x, top.y, top.width, top.height);
        return;
    }
    if (draw.clipped && !ink.inside(draw.clipX, draw.clipY, draw.clipWidth, draw.clipHeight))
        KaX11XftDrawStore::unclip(draw);
}
