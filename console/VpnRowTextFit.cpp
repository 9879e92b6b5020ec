#include "console/VpnRowTextFit.h"

#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/views/KaStyledItemDelegate.h"
#include "gui/widgets/KaWidget.h"

#include <algorithm>
#include <vector>

namespace vpnrow {

namespace {

bool continuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// Byte lengths of the text's heads that end on a character boundary, shortest first.
std::vector<std::size_t> characterHeads(const KaString& text) {
    std::vector<std::size_t> heads;
    for (std::size_t at = 1; at < text.size(); ++at)
        if (!continuationByte(text[at]))
            heads.push_back(at);
    return heads;
}

KaString headWithEllipsis(const KaString& text, std::size_t length) {
    std::size_t end = length;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return end == 0 ? KaString(kEllipsis) : KaString(text.substr(0, end)) + kEllipsis;
}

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
    // The widest head that still fits with its ellipsis: widths grow with the head.
    const std::vector<std::size_t> heads = characterHeads(text);
    std::size_t fits = 0;
    std::size_t low = 0;
    std::size_t high = heads.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (width(headWithEllipsis(text, heads[middle])) <= room) {
            fits = heads[middle];
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return headWithEllipsis(text, fits);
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
