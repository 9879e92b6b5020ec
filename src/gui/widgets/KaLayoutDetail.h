#pragma once

#include "core/types/KaString.h"

#include <utility>

class KaLayoutItem;
class KaWidgetInterface;

// Size policies of widgets, as the layouts read them.
struct KaLayoutDetail {
    using PolicyPair = std::pair<int, int>; // horizontal, vertical

    static PolicyPair defaultWidgetSizePolicy_(KaWidgetInterface* widget);
    static PolicyPair widgetSizePolicy_(KaWidgetInterface* widget);
    static int spacerPolicyFromString_(const KaString& text);
    // The policy of an item: a spacer's own, else its widget's.
    static PolicyPair itemSizePolicy_(KaLayoutItem* item);
};
