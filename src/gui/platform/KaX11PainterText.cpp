// Text of the X11 painter: core fonts, one glyph per byte, placed by the flags.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaX11Painter.h"
#include "gui/platform/KaX11PainterGeometry.h"

#include <algorithm>

namespace {

// Chunks keep each request small; XTextWidth sums in int and a chunk cannot wrap it.
constexpr std::size_t kChunk = 512;

long long textWidthOf(XFontStruct* font, const KaString& text) {
    long long total = 0;
    for (std::size_t at = 0; at < text.size(); at += kChunk)
        total += XTextWidth(font, text.data() + at, static_cast<int>(std::min(kChunk, text.size() - at)));
    return total;
}

} // namespace

void KaX11Painter::drawText(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags,
                            const KaColor& color, const KaFont& font) {
    if (!ensureDrawable_())
        return;
    setForeground_(color);
    if (text.empty())
        return;
    XFontStruct* xfont = KaLinuxFontCache::acquire(display_, font);
    long long ascent = rect.height;
    long long descent = 0;
    long long width = 8LL * static_cast<long long>(text.size());
    if (xfont != nullptr) {
        XSetFont(display_, gc_, xfont->fid);
        ascent = xfont->ascent;
        descent = xfont->descent;
        width = textWidthOf(xfont, text);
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

    const bool clipped = rect.width > 0 && rect.height > 0;
    if (clipped)
        pushClipRect(rect);
    drawTextBytes_(x, baseline, text, xfont);
    if (font.underline) {
        KaX11DeviceRect line;
        if (KaX11DeviceRect::from(x, baseline + 1, width, 1, line))
            XFillRectangle(display_, target_(), gc_, line.x, line.y, line.width, line.height);
    }
    if (clipped)
        popClipRect();
}

// Draws chunk by chunk, skipping what lies wholly left of the buffer and stopping
// past its right edge, so a huge text costs what its visible part costs.
void KaX11Painter::drawTextBytes_(long long x, long long baseline, const KaString& text, void* fontHandle) {
    auto* font = static_cast<XFontStruct*>(fontHandle);
    const short y = saturateCoordinate(baseline);
    if (font == nullptr) {
        // Unknown glyph widths: only what can reach the protocol's coordinate range.
        const int length = static_cast<int>(std::min<std::size_t>(text.size(), 4096));
        XDrawString(display_, target_(), gc_, saturateCoordinate(x), y, text.data(), length);
        return;
    }
    for (std::size_t at = 0; at < text.size() && x <= width_; at += kChunk) {
        const int length = static_cast<int>(std::min(kChunk, text.size() - at));
        const int advance = XTextWidth(font, text.data() + at, length);
        if (x + advance >= 0)
            XDrawString(display_, target_(), gc_, saturateCoordinate(x), y, text.data() + at, length);
        x += advance;
    }
}
