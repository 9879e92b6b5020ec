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

void KaX11Painter::drawText(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags,
                            const KaColor& color, const KaFont& font) {
    if (!ensureDrawable_())
        return;
    setForeground_(color);
    if (text.empty())
        return;
    KaXftFont* loaded = KaLinuxFontCache::acquire(display_, font);
    if (loaded != nullptr && flags.testFlag(DrawTextFormat::WordBreak) && rect.width > 0) {
        drawWrappedText_(rect, text, flags, color, font, loaded);
        return;
    }
    long long ascent = rect.height;
    long long descent = 0;
    long long width = 8LL * static_cast<long long>(text.size());
    if (loaded != nullptr) {
        ascent = loaded->ascent();
        descent = loaded->descent();
        width = loaded->widthUntil(text, text.size());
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
    drawTextBytes_(x, baseline, text, loaded, color);
    if (font.underline) {
        KaX11DeviceRect line;
        if (KaX11DeviceRect::from(x, baseline + 1, width, 1, line))
            XFillRectangle(display_, target_(), gc_, line.x, line.y, line.width, line.height);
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
        if (font.underline && KaX11DeviceRect::from(x, baseline + 1, width, 1, underline))
            XFillRectangle(display_, target_(), gc_, underline.x, underline.y, underline.width, underline.height);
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
        const std::uint64_t drawable = target_();
        // Unknown glyph widths: only what can reach the protocol's coordinate range.
        const int length = static_cast<int>(std::min<std::size_t>(text.size(), 4096));
        XDrawString(display_, drawable, gc_, saturateCoordinate(x), y, text.data(), length);
        return;
    }
    thread_local std::vector<KaXftFont::Placed> placed;
    placed.clear();
    const long long right = clipStack_.empty() ? width_ : clipStack_.back().x + clipStack_.back().width;
    const long long left = clipStack_.empty() ? 0 : clipStack_.back().x;
    font->layout(text, x, left, right, placed);
    if (placed.empty())
        return;
    if (font->primary() == nullptr) {
        // The core road: one byte per character, drawn with the graphics context.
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
    XftDraw* draw = KaX11XftDrawStore::drawFor(display_, unclippedTarget_());
    if (draw == nullptr)
        return;
    std::lock_guard<std::mutex> xftLock(KaXftFont::xftMutex());
    if (clipStack_.empty()) {
        XftDrawSetClip(draw, nullptr);
    } else {
        const ClipRect& top = clipStack_.back();
        XRectangle clip{top.x, top.y, top.width, top.height};
        XftDrawSetClipRectangles(draw, 0, 0, &clip, 1);
    }
    thread_local std::vector<XftGlyphFontSpec> specs;
    specs.clear();
    for (const KaXftFont::Placed& glyph : placed)
        specs.push_back({glyph.glyph.font, glyph.glyph.index, saturateCoordinate(glyph.x), y});
    // KaColor is opaque: the text covers what it is drawn on, blended only at glyph edges.
    XftColor xftColor{};
    xftColor.pixel = pixelOf(color);
    xftColor.color = {channel16(color.red), channel16(color.green), channel16(color.blue), 0xFFFF};
    XftDrawGlyphFontSpec(draw, &xftColor, specs.data(), static_cast<int>(specs.size()));
}
