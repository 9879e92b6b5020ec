#pragma once

// What the catalog and device rows share: their card geometry, colours, fonts and
// text placements. The geometry is that of the fonts' own sizes; a display that draws
// them larger makes the rows taller by as much (rowGrowth).

#include "core/types/DrawTextFormat.h"
#include "core/types/KaColor.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaString.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaFont.h"
#include "gui/widgets/KaWidget.h"

#include <string>

namespace vpnlist {

inline constexpr int kRowHeight = 60;
inline constexpr int kContentMargin = 5;
inline constexpr int kCardTop = 4;
inline constexpr int kCardHeight = 52;
inline constexpr int kCardRadius = 12;

inline constexpr KaColor kCardFill{16, 31, 40};
inline constexpr KaColor kCardBorder{40, 63, 73};
inline constexpr KaColor kTitleText{241, 245, 246};
// Light enough to read at 4.5:1 on both the plain card and the inspected row's fill.
inline constexpr KaColor kDetailText{155, 175, 182};
inline constexpr KaColor kWhite{255, 255, 255};
// The border of the row the keys act on while its list has the focus: apart from the
// inspected row's amber, and at least 3:1 against the cards and the list around them.
inline constexpr KaColor kFocusRing{130, 196, 255};
inline constexpr int kFocusRingWidth = 2;

// Left-aligned, vertically centred, one line (36); centred both ways, one line (37).
inline KaFlagSet<DrawTextFormat> leftText() {
    return KaFlagSet<DrawTextFormat>(36u);
}
inline KaFlagSet<DrawTextFormat> centredText() {
    return KaFlagSet<DrawTextFormat>(37u);
}

inline KaFont font(int points, int weight, const std::u32string& family = U"Segoe UI") {
    KaFont result;
    result.family = family;
    result.pointSize = points;
    result.weight = weight;
    return result;
}

// A row's two lines: the name and, under it, the detail.
inline KaFont titleFont() {
    return font(14, 600);
}
inline KaFont detailFont() {
    return font(9, 400);
}

// How much taller than at their fonts' own sizes the two lines are drawn in the view's
// display (a user's larger fonts): the rows, their cards and badges grow by as much.
struct RowGrowth {
    int title = 0;
    int detail = 0;
    int total() const { return title + detail; }
};
inline RowGrowth rowGrowth(const KaWidget* view) {
    if (view == nullptr)
        return {};
    return {textLineGrowth(*view, titleFont()), textLineGrowth(*view, detailFont())};
}
// The rows' height in the view: kRowHeight and the lines' growth.
inline int rowHeightIn(const KaWidget* view) {
    return kRowHeight + rowGrowth(view).total();
}

// A row's whole text for its tool tip: the first line, and the second under it when
// there is one, since either may be shown shortened.
inline KaString rowToolTip(const KaString& first, const KaString& second) {
    return second.empty() ? first : first + "\n" + second;
}

} // namespace vpnlist
