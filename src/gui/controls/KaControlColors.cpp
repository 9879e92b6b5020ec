/*
 * Judges, shifts and parses the colours that controls draw with. Both parsers write to the
 * caller's colour only once parsing has succeeded, so whatever it held beforehand serves as the
 * fallback.
 */
#include "gui/controls/KaControlColors.h"

#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <cmath>
#include <exception>

bool isLightColor(const KaColor& colour) {
    // The three channels sum to at most 765, and light starts at 384: grey 128 sums to 384 and is
    // light, grey 127 sums to 381 and is dark.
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

void tryParseStyleColorOver(const StyleSheet* sheet, const KaString& text, KaColor& colour) {
    if (sheet == nullptr || text.empty())
        return;
    try {
        float alpha = 1.0f;
        const KaColor parsed = sheet->parseColor(text, &alpha);
        const float a = std::clamp(alpha, 0.0f, 1.0f);
        // Alpha weighs the new channel against the old one: 200 over 100 at 0.25 gives 50 + 75 =
        // 125, and alpha 0 gives the old value back.
        const auto mix = [a](int over, int under) {
            return static_cast<int>(std::lround(std::clamp(over, 0, 255) * a + std::clamp(under, 0, 255) * (1.0f - a)));
        };
        colour = {mix(parsed.red, colour.red), mix(parsed.green, colour.green), mix(parsed.blue, colour.blue)};
    } catch (const std::exception&) {
        // an unreadable colour keeps the one before
    }
}
