#pragma once

#include "core/types/KaString.h"
#include "gui/platform/KaFont.h"
#include "gui/widgets/KaSize.h"

#include <cstddef>

class KaWidget;

// The preferred size of a one-line text control (label, push button): an average glyph width
// per byte, or the text's width in the font that draws it when the widget has a display and
// that is wider, and a line 1.4 times the font's drawn pixel size high (drawnFontPixelSize),
// plus paddings and borders, within the widget's and the style's minimum and maximum.
// defaultBorder applies when the style names no border width.
KaSize textControlSizeHint(const KaWidget& widget, const KaString& text, int defaultBorder);

// The pixel size of a font: its pixel size when set, else its point size at 96 dpi.
int fontPixelSize(int pixelSize, int pointSize);

// The pixel size the widget's text is drawn at in the font: the size its display opens the
// font at (larger than the style asks where the user's font configuration or Xft.dpi makes
// every font larger), else, without a display or a loadable font, fontPixelSize. The
// controls' hints take their per-byte widths and line heights from it, so that a control
// grows with a larger font instead of cutting its text.
double drawnFontPixelSize(const KaWidget& widget, const KaFont& font);

// How many pixels taller a line of the font is drawn (1.4 times drawnFontPixelSize) than
// a line at the size the font asks for: 0 unless the user's font configuration or Xft.dpi
// makes fonts larger. An extent a control fixes to hold a line of its text grows by it.
int textLineGrowth(const KaWidget& widget, const KaFont& font);
