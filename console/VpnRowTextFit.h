#pragma once

// Fitting a row's one-line text into the room its row leaves it: a text that is too
// wide loses its tail to "…" instead of being cut mid-glyph at the row's edge.

#include "core/types/KaString.h"
#include "gui/controls/KaElidedText.h"
#include "gui/platform/KaFont.h"
#include "gui/platform/KaTextLineWrap.h"

class KaObject;

namespace vpnrow {

// The horizontal ellipsis, U+2026.
inline constexpr const char* kEllipsis = kKaEllipsis;

// How wide a run of text draws, in pixels.
using TextWidth = KaTextWidth;

// The text whole when it is at most room wide; otherwise its longest head of whole
// characters that, without trailing blanks and followed by "…", is at most room wide;
// empty when not even "…" fits.
KaString elidedText(const KaString& text, long long room, const TextWidth& width);

// The same, measured in the font as the window of the view (or its nearest widget
// ancestor) draws it; without a display each byte is counted as 0.6 of the font's
// pixel size, so the answer stays deterministic away from a screen.
KaString fittedText(const KaObject* view, const KaString& text, const KaFont& font, int room);

} // namespace vpnrow
