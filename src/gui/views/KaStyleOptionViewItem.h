#pragma once

#include "core/types/KaRect.h"
#include "gui/platform/KaFont.h"

// What a view tells its delegate about one item it measures or paints.
struct KaStyleOptionViewItem {
    KaRect rect;
    KaFont font;
    bool enabled = true;
    bool selected = false;
    bool hovered = false;
    bool hasFocus = false;
    bool alternate = false;
};
