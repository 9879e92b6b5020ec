#pragma once

#include "core/types/KaColor.h"

class KaWidget;
class StyleSheet;

// The frame of an editable field (line edit, spin box) before focus and disabled
// shading: the light defaults, the sheet's background and border over them, then the
// hover shade where the sheet sets none for that state.
struct KaFieldFrameLook {
    KaColor background{255, 255, 255};
    KaColor border{220, 224, 232};
    int borderWidth = 1;
    int radius = 12;
    float opacity = 1.0f;
    bool fill = true;
    // Whether the background was light before hovering shaded it.
    bool light = true;

    // sheet is the field's own (getToolSheet, may be null). An unframed field starts
    // with no border, no corner and no fill.
    static KaFieldFrameLook resolve(KaWidget& field, const StyleSheet* sheet, bool framed);
};
