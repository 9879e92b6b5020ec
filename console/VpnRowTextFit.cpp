#include "console/VpnRowTextFit.h"

#include "gui/widgets/KaWidget.h"

// The framework's fitting of a label, for rows a delegate paints.
namespace vpnrow {

namespace {

const KaWidget* nearestWidget(const KaObject* object) {
    for (; object != nullptr; object = object->parent())
        if (const auto* widget = dynamic_cast<const KaWidget*>(object))
            return widget;
    return nullptr;
}

} // namespace

KaString elidedText(const KaString& text, long long room, const TextWidth& width) {
    return kaElidedText(text, room, width);
}

KaString fittedText(const KaObject* view, const KaString& text, const KaFont& font, int room) {
    return kaFittedText(nearestWidget(view), text, font, room);
}

} // namespace vpnrow
