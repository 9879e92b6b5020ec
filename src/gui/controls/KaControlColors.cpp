#include "gui/controls/KaControlColors.h"

#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <exception>

bool isLightColor(const KaColor& colour) {
    return colour.red + colour.green + colour.blue > 383;
}

KaColor shiftedColor(const KaColor& colour, int delta) {
    const auto channel = [delta](int v) { return std::clamp(v + delta, 0, 255); };
    return {channel(colour.red), channel(colour.green), channel(colour.blue)};
}

void tryParseStyleColor(const StyleSheet* sheet, const KaString& text, KaColor& colour) {
    if (sheet == nullptr || text.empty())
        return;
    try {
        const KaColor parsed = sheet->parseColor(text, nullptr);
        colour = {std::clamp(parsed.red, 0, 255), std::clamp(parsed.green, 0, 255), std::clamp(parsed.blue, 0, 255)};
    } catch (const std::exception&) {
        // an unreadable colour keeps the one before
    }
}
