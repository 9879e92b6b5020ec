#pragma once

#include "core/types/DrawTextFormat.h"
#include "core/types/KaColor.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaString.h"
#include "gui/platform/KaFont.h"
#include "gui/widgets/KaStylePadding.h"
#include "gui/widgets/WidgetStyle.h"

#include <cstdint>

// Everything KaStyle::drawControl works out from a widget's style for one kind of
// control in one state: the frame's colours and sizes, the text's colour, font and
// padding, and the shadow's offset and colour. A widget keeps the last one it painted
// with, together with what it was resolved from, so that an unchanged widget repaints
// without asking its sheets again.
struct KaStyleControlLook {
    KaColor background;
    KaColor border;
    KaColor text;
    int borderWidth = 1;
    int radius = 0;
    float opacity = 1.0f;
    bool backgroundVisible = true;
    KaFont font;
    KaStylePadding padding;

    // The shadow's rectangle is the control's, moved by (x, y) and grown by spread.
    bool hasShadow = false;
    long long shadowX = 0;
    long long shadowY = 0;
    long long shadowSpread = 0;
    KaColor shadowColour;

    // What the look was resolved from: the kind, the state bits, the widget's resolved
    // style snapshot (by its serial) and the palette's five colours.
    bool valid = false;
    WidgetStyle style = WidgetStyle::LabelStyle;
    unsigned state = 0;
    std::uint64_t snapshotSerial = 0;
    KaColor paletteNormal;
    KaColor paletteHover;
    KaColor palettePressed;
    KaColor paletteBorder;
    KaColor paletteText;

    // Where the widget keeps its "Text" and "Alignment" properties, when both are
    // registered with those types; found once, since registration is fixed.
    bool propertiesBound = false;
    const KaString* textStorage = nullptr;
    const KaFlagSet<DrawTextFormat>* alignmentStorage = nullptr;
};
