/*
 * Answers width questions about UTF-8 text by passing them to a font borrowed from the font cache,
 * with fixed answers while no font is loaded.
 */
#include "gui/text/KaTextCharacterWidths.h"
#include "core/types/KaSaturate.h"

#include "gui/platform/KaLinuxFontCache.h"

#include <algorithm>

bool KaTextCharacterWidths::load(const KaWidgetPlatformHandle& handle, const KaFont& font) {
    font_ = handle.display != nullptr ? KaLinuxFontCache::acquire(handle.display, font) : nullptr;
    return font_ != nullptr;
}

int KaTextCharacterWidths::widthOf(std::string_view text, std::uint64_t count) const {
    return font_ == nullptr ? 0 : kaSaturateToInt(font_->widthUntil(text, count));
}

long long KaTextCharacterWidths::rangeWidth(std::string_view text, std::uint64_t from, std::uint64_t to) const {
    // The bound on from keeps substr from throwing; an empty or reversed range is 0 wide.
    if (font_ == nullptr || from >= text.size() || to <= from)
        return 0;
    return font_->widthUntil(text.substr(static_cast<std::size_t>(from)), to - from);
}

std::size_t KaTextCharacterWidths::lengthReaching(std::string_view text, long long x) const {
    // Without a font nothing has width, so the whole text fits.
    return font_ == nullptr ? text.size() : font_->lengthReaching(text, x);
}
