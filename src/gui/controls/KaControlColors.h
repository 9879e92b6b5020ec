#pragma once

#include "core/types/KaColor.h"
#include "core/types/KaString.h"

class StyleSheet;

// Colour rules the controls share.

// A colour is light when its channels sum past the middle grey; hover and disabled
// shades go darker on light colours and lighter on dark ones.
bool isLightColor(const KaColor& colour);

// The colour with every channel moved by delta, kept within 0..255.
KaColor shiftedColor(const KaColor& colour, int delta);

// Parses a sheet's colour text into colour, clamped to 0..255; empty or unreadable text
// (or no sheet) keeps the colour as it was.
void tryParseStyleColor(const StyleSheet* sheet, const KaString& text, KaColor& colour);
// The same, with the colour's opacity: it is laid over the colour as it was, so a
// see-through colour (a container's "rgba(0,0,0,0)") leaves it instead of painting black.
void tryParseStyleColorOver(const StyleSheet* sheet, const KaString& text, KaColor& colour);
