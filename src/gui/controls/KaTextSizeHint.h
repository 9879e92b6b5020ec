#pragma once

#include "core/types/KaString.h"
#include "gui/widgets/KaSize.h"

#include <cstddef>

class KaWidget;

// The preferred size of a one-line text control (label, push button): a fixed average glyph
// width per byte, or the text's width in the font that draws it when the widget has a display
// and that is wider, plus paddings and borders, within the widget's and the style's minimum
// and maximum.
// defaultBorder applies when the style names no border width.
KaSize textControlSizeHint(const KaWidget& widget, const KaString& text, int defaultBorder);

// The pixel size of a font: its pixel size when set, else its point size at 96 dpi.
int fontPixelSize(int pixelSize, int pointSize);
