#include "console/VpnRowTextFit.h"

#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/views/KaStyledItemDelegate.h"
#include "gui/widgets/KaWidget.h"

#include <algorithm>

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
    if (room <= 0)
        return KaString();
    if (text.empty() || width(text) <= room)
        return text;
    if (width(kEllipsis) > room)
        return KaString();
    return kaElideTextLine(text, room, width);
}

KaString fittedText(const KaObject* view, const KaString& text, const KaFont& font, int room) {
    const KaWidget* widget = nearestWidget(view);
    const KaWidgetPlatformHandle handle = widget != nullptr ? widget->nativeHandle : KaWidgetPlatformHandle{};
    const long long bytePixels = std::max(1, KaStyledItemDelegate::pixelSizeOf(font) * 3 / 5);
    return elidedText(text, room, [&](std::string_view run) -> long long {
        const KaString piece(run.data(), run.size());
        const long long estimate = std::min<long long>(bytePixels * static_cast<long long>(run.size()), INT32_MAX);
        return KaWidgetPlatformAdapter::textWidthUntil(handle, piece, font, piece.size(), static_cast<int>(estimate));
    });
}

} // namespace vpnrow
