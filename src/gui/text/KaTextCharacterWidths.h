#pragma once

#include "gui/platform/KaFont.h"
#include "gui/platform/KaWidgetPlatformHandle.h"

#include <cstdint>
#include <string_view>

class KaXftFont;

// The loaded font of a text view, held between calls so that wrapping and clipping
// rows cost one pass of remembered character widths instead of a cache look-up per
// measurement. Widths count whole UTF-8 characters (malformed sequences as U+FFFD).
class KaTextCharacterWidths {
public:
    // Takes the font of the handle's display; false without a display or a loadable
    // font. Changes only when the font changed.
    bool load(const KaWidgetPlatformHandle& handle, const KaFont& font);
    bool isLoaded() const { return font_ != nullptr; }
    // Which font the widths belong to (null when none): rows cut with other widths are stale.
    const void* fontId() const { return font_; }

    // Width of the characters that end within the first count bytes, saturated to int.
    int widthOf(std::string_view text, std::uint64_t count) const;
    // Width of the characters from byte `from` up to byte `to`.
    long long rangeWidth(std::string_view text, std::uint64_t from, std::uint64_t to) const;
    // Bytes of the characters whose cells start at or before x.
    std::size_t lengthReaching(std::string_view text, long long x) const;

private:
    KaXftFont* font_ = nullptr; // owned by the font cache
};
