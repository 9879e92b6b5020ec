/*
 * Shortens one line of text to a given width. kaElidedText settles the simple cases and leaves the
 * cutting to kaElideTextLine, while kaFittedText supplies the width function, tied to a widget's
 * native handle and a font.
 */
#include "gui/controls/KaElidedText.h"

#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaTextLineWrap.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaWidget.h"

#include <algorithm>
#include <climits>

KaString kaElidedText(const KaString& text, long long room, const KaTextWidth& width) {
    if (room <= 0)
        return KaString();
    if (text.empty() || width(text) <= room)
        return text;
    if (width(kKaEllipsis) > room)
        return KaString();
    return kaElideTextLine(text, room, width);
}

KaString kaFittedText(const KaWidget* widget, const KaString& text, const KaFont& font, int room) {
    const KaWidgetPlatformHandle handle = widget != nullptr ? widget->nativeHandle : KaWidgetPlatformHandle{};
    // A 14 px font gives 14 * 3 / 5 = 8 per byte; the minimum of 1 keeps tiny fonts from measuring
    // as nothing.
    const long long bytePixels = std::max(1, fontPixelSize(font.pixelSize, font.pointSize) * 3 / 5);
    return kaElidedText(text, room, [&](std::string_view run) -> long long {
        const KaString piece(run.data(), run.size());
        // Capped while still 64-bit, so the cast to int below cannot overflow on a very long run.
        const long long estimate = std::min<long long>(bytePixels * static_cast<long long>(run.size()), INT32_MAX);
        return KaWidgetPlatformAdapter::textWidthUntil(handle, piece, font, piece.size(), static_cast<int>(estimate));
    });
}
