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
    // What a widget's class settles about its policies: the default pair, and whether the class
    // registers a property of either policy name. Both hold while the dynamic type stays the
    // same, so a layout keeps them between passes (finding them takes a scan of class names
    // and two searches of the registered properties).
    struct ClassPolicy {
        PolicyPair defaults;
        bool horizontalRegistered = false;
        bool verticalRegistered = false;
    };
    static ClassPolicy classSizePolicy_(KaWidgetInterface* widget);
    // The pair the "HorizontalPolicy" and "VerticalPolicy" properties make of the class default.
    static PolicyPair overriddenSizePolicy_(KaWidgetInterface* widget, const ClassPolicy& known);
    static int spacerPolicyFromString_(const KaString& text);
    // The policy of an item: a spacer's own, else its widget's.
    static PolicyPair itemSizePolicy_(KaLayoutItem* item);
    // The same for an item a layout made itself (a spacer or a KaWidgetItem), which keeps its
    // widget's class default between passes.
    static PolicyPair ownItemSizePolicy_(KaLayoutItem* item);
};
