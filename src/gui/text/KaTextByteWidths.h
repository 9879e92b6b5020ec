#pragma once

#include "gui/platform/KaFont.h"
#include "gui/platform/KaWidgetPlatformHandle.h"

#include <array>
#include <cstdint>
#include <string_view>

// Pixel widths of the 256 byte values in one X core font. Core-font widths add up
// byte by byte, so a prefix's width is a running sum: wrapping and clipping a row
// cost one pass instead of re-measuring every growing prefix.
class KaTextByteWidths {
public:
    // Loads the widths of the font on the handle's display; false (and all widths 0)
    // without a display or a loadable font. Reloads only when the font changed.
    bool load(const KaWidgetPlatformHandle& handle, const KaFont& font);
    bool isLoaded() const { return font_ != nullptr; }
    // Which font the widths belong to (null when none): rows cut with other widths are stale.
    const void* fontId() const { return font_; }

    int width(char byte) const { return widths_[static_cast<unsigned char>(byte)]; }
    // Width of the first count bytes, saturated to int.
    int widthOf(std::string_view text, std::uint64_t count) const;

private:
    const void* font_ = nullptr; // the cache's font the table was read from
    std::array<int, 256> widths_{};
};
