#pragma once

// Fitting one line of text into the room a control leaves it: a text too wide loses its
// tail to "…" at a character boundary instead of being cut mid-glyph at the edge.

#include "core/types/KaString.h"
#include "gui/platform/KaFont.h"

#include <functional>
#include <string_view>

class KaWidget;

// How wide a run of text draws, in pixels.
using KaTextWidth = std::function<long long(std::string_view)>;

// The text whole when it is at most room wide; otherwise its longest head of whole
// characters that, without trailing blanks and followed by "…", is at most room wide;
// empty when not even "…" fits.
KaString kaElidedText(const KaString& text, long long room, const KaTextWidth& width);

// The same, measured in the font as the widget's window draws it; without a display each
// byte is counted as 0.6 of the font's pixel size, so the answer stays deterministic away
// from a screen.
KaString kaFittedText(const KaWidget* widget, const KaString& text, const KaFont& font, int room);
