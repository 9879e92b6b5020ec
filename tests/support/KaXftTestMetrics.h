#pragma once

// Xft's own answers for a font of the cache, the oracle the toolkit's measuring and
// drawing are checked against.
#include "gui/platform/KaXftFont.h"

#include <string_view>

namespace kalyx::test {

inline XGlyphInfo xftExtents(KaXftFont* font, std::string_view text) {
    XGlyphInfo info{};
    XftTextExtentsUtf8(font->display(), font->primary(), reinterpret_cast<const FcChar8*>(text.data()),
                       static_cast<int>(text.size()), &info);
    return info;
}

// Xft's advance of the text in the font's primary face.
inline int xftWidth(KaXftFont* font, std::string_view text) {
    return xftExtents(font, text).xOff;
}

} // namespace kalyx::test
