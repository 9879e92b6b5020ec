#pragma once

#include "gui/widgets/KaSize.h"

#include <cstddef>

class KaWidget;

// The preferred size of a one-line text control (label, push button): a fixed average
// glyph width per byte of text plus paddings and borders, within the widget's and the
// style's minimum and maximum. defaultBorder applies when the style names no border width.
KaSize textControlSizeHint(const KaWidget& widget, std::size_t textBytes, int defaultBorder);

// The pixel size of a font: its pixel size when set, else its point size at 96 dpi.
int fontPixelSize(int pixelSize, int pointSize);
