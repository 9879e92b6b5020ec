#pragma once

#include "gui/widgets/KaBoxLayout.h"
#include "gui/widgets/KaWidget.h"

#include <algorithm>

// The width a widget whose height follows its width (a label that wraps, a toolbar that
// wraps its row) is about to get: in a column it takes the column's whole width, and a pass
// of the column asks for its size hint before it sets that width, so the hint is worked out
// for it already; anywhere else, the width it has.
inline int vpnColumnComingWidth(const KaWidget& widget) {
    const KaWidget* parent = widget.parentWidget();
    const auto* column = parent != nullptr ? dynamic_cast<const KaBoxLayout*>(parent->layout()) : nullptr;
    if (column == nullptr || column->primaryOrientation() != 2)
        return widget.width;
    return std::max(0, parent->width - column->marginLeft() - column->marginRight());
}
