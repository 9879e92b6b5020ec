/*
 * Builds the font anew on each call, so callers may change theirs.
 */
#include "gui/controls/KaFieldFont.h"

KaFont fieldFont() {
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = 11;
    font.pixelSize = 14;
    font.weight = 500;
    return font;
}
