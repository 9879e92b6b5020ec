/*
 * Fills a table with the width of each single byte of an X core font and measures text by summing
 * its entries.
 */
#include "gui/text/KaTextByteWidths.h"
#include "core/types/KaSaturate.h"

#include "gui/platform/KaLinuxFontCache.h"

#include <algorithm>
#include <climits>

bool KaTextByteWidths::load(const KaWidgetPlatformHandle& handle, const KaFont& font) {
    XFontStruct* xfont = handle.display != nullptr ? KaLinuxFontCache::acquire(handle.display, font) : nullptr;
    if (xfont == font_)
        return xfont != nullptr;
    font_ = xfont;
    // Zeroed before the null check, so losing the font leaves no old widths behind; a repeated
    // null returns earlier with the zeros already in place.
    widths_.fill(0);
    if (xfont == nullptr)
        return false;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        widths_[static_cast<std::size_t>(b)] = XTextWidth(xfont, &byte, 1);
    }
    return true;
}

int KaTextByteWidths::widthOf(std::string_view text, std::uint64_t count) const {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, text.size()));
    long long sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += widths_[static_cast<unsigned char>(text[i])];
    return kaSaturateToInt(sum);
}
