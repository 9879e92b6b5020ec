#pragma once

// Finds the labels and push buttons of a shown window whose text, in the font that
// draws it, is wider than the room their geometry leaves it: text cut at the right edge;
// and the wrapping status lines that show their text shortened.
#include "console/VpnWrappedLabel.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaWidget.h"

#include <string>
#include <vector>

namespace neritvpn::test {

inline void collectCutTexts(const KaWidget& widget, std::vector<std::string>& cut) {
    const bool caption =
        dynamic_cast<const KaLabel*>(&widget) != nullptr || dynamic_cast<const KaPushButton*>(&widget) != nullptr;
    if (const auto* wrapped = dynamic_cast<const VpnWrappedLabel*>(&widget)) {
        if (wrapped->isVisibleInHierarchy() && !wrapped->shownLines().whole)
            cut.push_back("\"" + wrapped->text().toStdString() + "\" is shortened in " +
                          std::to_string(wrapped->width) + " x " + std::to_string(wrapped->height));
    } else if (caption && widget.isVisibleInHierarchy()) {
        const KaString text = widget.property("Text").get<KaString>();
        const unsigned state = widget.styleStateFlags_();
        KaColor border;
        int borderWidth = 0;
        int radius = 0;
        widget.resolveStyledBorder(state, border, borderWidth, radius);
        const KaStylePadding padding = widget.resolveStyledPadding(state);
        const int drawn = KaWidgetPlatformAdapter::textWidthUntil(widget.nativeHandle, text,
                                                                  widget.resolveStyledFont(state), text.size(), 0);
        const int room = widget.width - padding.left - padding.right - 2 * std::max(0, borderWidth);
        if (!text.empty() && drawn > room)
            cut.push_back("\"" + text.toStdString() + "\" needs " + std::to_string(drawn) + " px, has " +
                          std::to_string(room));
    }
    for (KaObject* child : widget.children())
        if (auto* inner = dynamic_cast<const KaWidget*>(child))
            collectCutTexts(*inner, cut);
}

inline std::vector<std::string> cutTexts(const KaWidget& window) {
    std::vector<std::string> cut;
    collectCutTexts(window, cut);
    return cut;
}

} // namespace neritvpn::test
