#pragma once

#include "gui/widgets/KaAbstractLayout.h"
#include "gui/widgets/KaBoxLayout.h"
#include "gui/widgets/KaWidget.h"

#include <algorithm>
#include <vector>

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

// Such a widget's hint changed: every layout above it may hold a row sized for the old one
// (a column beside a taller or shorter one), so each places again, the outermost first.
inline void vpnPlaceLayoutsAboveAgain(KaWidget& widget) {
    std::vector<KaAbstractLayout*> chain;
    for (KaWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget())
        if (up->layout() != nullptr)
            chain.push_back(up->layout());
    for (auto outer = chain.rbegin(); outer != chain.rend(); ++outer)
        (*outer)->invalidate();
}
