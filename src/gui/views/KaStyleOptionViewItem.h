#pragma once

#include "core/types/KaColor.h"
#include "core/types/KaRect.h"
#include "gui/platform/KaFont.h"

// What a view tells its delegate about one item it measures or paints.
struct KaStyleOptionViewItem {
    KaRect rect;
    KaFont font;
    bool enabled = true;
    bool selected = false;
    bool hovered = false;
    // The view has the focus and shows it (after keys, not after a click).
    bool hasFocus = false;
    // The row the view's keys move from and act on: the current item, or the first row
    // while there is none.
    bool current = false;
    bool alternate = false;
    // The view's own colours from its style sheet, when it gives a text colour: rows
    // are then drawn in it, over backgrounds made from the view's fill.
    bool hasViewColors = false;
    KaColor viewBackground{255, 255, 255};
    KaColor viewText{15, 23, 42};
};
