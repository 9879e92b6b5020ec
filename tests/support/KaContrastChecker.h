#pragma once
// Readability of drawn text, shared by the GUI and console tests: the contrast ratio of
// two colours, and the contrast of the ink in a region of pixels against the region's
// commonest colour (its background). The ink is the pixel that contrasts most, so
// anti-aliased edges do not lower the figure and the check does not depend on the font.
#include "core/types/KaColor.h"
#include "core/types/KaRect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

namespace kalyx::test {

// Relative luminance of an sRGB colour.
inline double kaRelativeLuminance(const KaColor& c) {
    auto channel = [](int value) {
        const double v = std::clamp(value, 0, 255) / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

// The contrast ratio of two colours, 1 to 21.
inline double kaContrastRatio(const KaColor& a, const KaColor& b) {
    const double la = kaRelativeLuminance(a);
    const double lb = kaRelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The body-text minimum the console's screens are held to.
inline constexpr double kMinimumTextContrast = 4.5;

// The colour of a 0xRRGGBB value, as screenshots hold their pixels.
inline KaColor kaColorFromRgb(std::uint32_t rgb) {
    return {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF)};
}

// "rgb(r,g,b)" for the messages of failing checks.
inline std::string kaColorText(const KaColor& c) {
    return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

struct KaInkContrast {
    KaColor background{-1, -1, -1};
    KaColor ink{-1, -1, -1};
    double ratio = 1.0; // 1 when the region holds no ink
};

// The ink of a region against its background; pixel returns {-1,-1,-1} outside the image.
inline KaInkContrast kaInkContrast(const std::function<KaColor(int, int)>& pixel, const KaRect& rect) {
    std::map<std::tuple<int, int, int>, int> counts;
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            const KaColor c = pixel(x, y);
            if (c.red >= 0)
                ++counts[{c.red, c.green, c.blue}];
        }
    KaInkContrast result;
    if (counts.empty())
        return result;
    const auto commonest = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first;
    result.background = {std::get<0>(commonest), std::get<1>(commonest), std::get<2>(commonest)};
    result.ink = result.background;
    for (const auto& [key, count] : counts) {
        const KaColor colour{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
        const double ratio = kaContrastRatio(colour, result.background);
        if (ratio > result.ratio) {
            result.ratio = ratio;
            result.ink = colour;
        }
    }
    return result;
}

} // namespace kalyx::test
