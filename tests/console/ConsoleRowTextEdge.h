#pragma once
// Finds, from a screen's pixels alone, the card-like rows of the console's catalog and
// device lists, and the rows whose text is cut at the right edge of its room: ink in the
// last column the text may use, where a text that fits (or ends in "…") leaves the row's
// own fill. A row is known by the straight middle of its card's left and right borders; a
// catalog row by its lock badge at the right end, a device row by the lack of one.
#include "support/KaContrastChecker.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace neritvpn::test {

struct ConsoleRowTextEdges {
    int catalogRows = 0;
    int deviceRows = 0;
    std::vector<std::string> cut; // one sentence per row whose text touches its edge
};

namespace rowedge {

inline const KaColor kRowBorder{40, 63, 73};
inline const KaColor kInspectedBorder{220, 154, 84};
// The ring of the row the keys act on, two pixels wide and drawn smooth, so that its
// sides' straight runs start a pixel or so apart.
inline const KaColor kFocusRing{130, 196, 255};
inline constexpr int kSameCardSlack = 3;
inline const KaColor kBadges[] = {{124, 57, 57}, {46, 120, 78}, {140, 110, 40}};
// The straight part of a card's side: 52 high less two corners of 12.
inline constexpr int kShortestSide = 20;
inline constexpr int kLongestSide = 40;
// From the card's right border to the end of the text's room, exclusive: the badge
// (38 wide, 1 in from the edge) and 8 more; the switch's 64.
inline constexpr int kCatalogTextEnd = 46;
inline constexpr int kDeviceTextEnd = 63;
// A row's side is straight from 16 below the row's top; its text lines span 12 to 48.
inline constexpr int kMiddleBelowSide = 14;
inline constexpr int kTextAboveSide = 4;
inline constexpr int kTextBelowSide = 32;
inline constexpr int kInkDistance = 32;

inline bool isBorder(const KaColor& c) {
    return c == kRowBorder || c == kInspectedBorder || c == kFocusRing;
}

inline bool isBadge(const KaColor& c) {
    return std::find(std::begin(kBadges), std::end(kBadges), c) != std::end(kBadges);
}

inline bool differs(const KaColor& a, const KaColor& b) {
    return std::abs(a.red - b.red) > kInkDistance || std::abs(a.green - b.green) > kInkDistance ||
           std::abs(a.blue - b.blue) > kInkDistance;
}

} // namespace rowedge

inline ConsoleRowTextEdges rowTextEdgesOf(const std::function<KaColor(int, int)>& at, int width, int height) {
    using namespace rowedge;
    // Vertical border runs of a card's side length, keyed by their top.
    std::map<int, std::vector<int>> sidesByTop;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height;) {
            if (!isBorder(at(x, y))) {
                ++y;
                continue;
            }
            int end = y;
            while (end < height && at(x, end) == at(x, y))
                ++end;
            if (end - y >= kShortestSide && end - y <= kLongestSide)
                sidesByTop[y].push_back(x);
            y = end;
        }
    // Sides whose tops lie within a few pixels are one card's: the two columns of a ring,
    // and its left and right sides, start their straight runs a pixel or so apart.
    std::vector<std::pair<int, std::vector<int>>> cards;
    for (const auto& [top, sides] : sidesByTop) {
        if (!cards.empty() && top - cards.back().first <= kSameCardSlack)
            cards.back().second.insert(cards.back().second.end(), sides.begin(), sides.end());
        else
            cards.push_back({top, sides});
    }
    ConsoleRowTextEdges result;
    for (const auto& [top, sides] : cards) {
        if (sides.size() < 2)
            continue;
        const int left = *std::min_element(sides.begin(), sides.end());
        const int right = *std::max_element(sides.begin(), sides.end());
        const int middle = top + kMiddleBelowSide;
        const bool catalog = isBadge(at(right - 5, middle));
        (catalog ? result.catalogRows : result.deviceRows) += 1;
        const int end = right - (catalog ? kCatalogTextEnd : kDeviceTextEnd);
        if (end <= left + 12)
            continue;
        for (int y = std::max(0, top - kTextAboveSide); y < std::min(height, top + kTextBelowSide); ++y) {
            if (!differs(at(end - 1, y), at(end + 2, y)))
                continue;
            result.cut.push_back(std::string(catalog ? "catalog" : "device") + " row " + std::to_string(left) + ".." +
                                 std::to_string(right) + " at y " + std::to_string(top) + ": ink " +
                                 kalyx::test::kaColorText(at(end - 1, y)) + " at its text's edge x " +
                                 std::to_string(end - 1) + ", y " + std::to_string(y));
            break;
        }
    }
    return result;
}

} // namespace neritvpn::test
