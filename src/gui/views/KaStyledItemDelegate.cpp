/*
 * Turns a cell's state flags, fonts and display value into a size and a painted row. A view asks
 * sizeHint for the room an item needs, then paint fills the background for its state and draws the
 * text inside the margins. Both read the text through displayText, and sizeHint adds the same
 * margin that textRect takes off, so measured and painted widths agree. The item itself keeps no
 * state: what it needs comes in with the option and the index.
 */
#include "gui/views/KaStyledItemDelegate.h"
#include "core/types/KaSaturate.h"

#include "gui/views/KaAbstractItemModel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kTextMargin = 12;
constexpr int kBackgroundRadius = 10;
constexpr KaColor kSelectedBackground{219, 234, 254};
constexpr KaColor kHoveredBackground{248, 250, 252};
constexpr KaColor kAlternateBackground{250, 251, 252};
constexpr KaColor kSelectedText{30, 64, 175};
constexpr KaColor kText{15, 23, 42};

// Clamps before the cast, since converting a double outside the int range is undefined behaviour
// in C++.
int truncateToInt(double value) {
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The order is the priority: a selected row under the pointer keeps the selected colour, and hover
// hides the alternate shade. Null means the row gets no fill and whatever lies behind it shows
// through.
const KaColor* backgroundFor(const KaStyleOptionViewItem& option) {
    if (option.selected)
        return &kSelectedBackground;
    if (option.hovered)
        return &kHoveredBackground;
    if (option.alternate)
        return &kAlternateBackground;
    return nullptr;
}

} // namespace

KaStyledItemDelegate::KaStyledItemDelegate(KaObject* parent) : KaObject(parent) {}

KaStyledItemDelegate::~KaStyledItemDelegate() = default;

KaString KaStyledItemDelegate::displayText(const KaModelIndex& index) {
    if (!index.isValid())
        return KaString();
    return index.model->data(index, DisplayRole).toString();
}

// Works in 64 bits so that cells near the int limits cannot overflow. A cell 100 wide at x 0 gives
// text at x 12, 76 wide; one 20 wide would give -4 and is held at 0.
KaRect KaStyledItemDelegate::textRect(const KaRect& cell) {
    const std::int64_t width = static_cast<std::int64_t>(cell.width) - 2 * kTextMargin;
    return {kaSaturateToInt(static_cast<std::int64_t>(cell.x) + kTextMargin), cell.y,
            kaSaturateToInt(std::max<std::int64_t>(0, width)), cell.height};
}

int KaStyledItemDelegate::pixelSizeOf(const KaFont& font) {
    if (font.pixelSize > 0)
        return font.pixelSize;
    const int points = font.pointSize > 0 ? font.pointSize : 1;
    // Adding 0.5 before truncation rounds to the nearest pixel: 10 points are 13.33, so 13, and 9
    // points are exactly 12. A font with neither size set counts as 1 point.
    return truncateToInt(points * 96.0 / 72.0 + 0.5);
}

void KaStyledItemDelegate::paint(KaPainter* painter, const KaStyleOptionViewItem& option,
                                 const KaModelIndex& index) const {
    if (painter == nullptr || !index.isValid())
        return;
    // Selected rows skip the tint and take the fixed selection fill below, which pairs with the
    // fixed selected text colour chosen further down.
    if (option.hasViewColors && !option.selected) {
        // Hover and alternate rows are tints of the view's own fill towards its text
        // colour, so the sheet's text stays readable on them.
        const double share = option.hovered ? 0.12 : option.alternate ? 0.05 : 0.0;
        if (share > 0.0) {
            const auto mix = [share](int over, int under) {
                // Worked per channel: text 15 over fill 255 at a share of 0.12 is 1.8 + 224.4,
                // which rounds to 226.
                return static_cast<int>(std::lround(over * share + under * (1.0 - share)));
            };
            const KaColor tint{mix(option.viewText.red, option.viewBackground.red),
                               mix(option.viewText.green, option.viewBackground.green),
                               mix(option.viewText.blue, option.viewBackground.blue)};
            painter->fillRoundedRect(option.rect, kBackgroundRadius, tint, tint, 0);
        }
    } else if (const KaColor* background = backgroundFor(option)) {
        painter->fillRoundedRect(option.rect, kBackgroundRadius, *background, *background, 0);
    }
    const KaColor& color = option.selected ? kSelectedText : option.hasViewColors ? option.viewText : kText;
    const KaFlagSet<DrawTextFormat> flags =
        KaFlagSet<DrawTextFormat>(DrawTextFormat::VCenter) | DrawTextFormat::SingleLine;
    painter->drawText(textRect(option.rect), displayText(index), flags, color, option.font);
}

KaSize KaStyledItemDelegate::sizeHint(const KaStyleOptionViewItem& option, const KaModelIndex& index) const {
    if (!index.isValid())
        return {};
    // The width is an estimate from the character count, not a measurement of glyphs. Ten
    // characters at 12 pixels give 10 * 7 + 24 = 94 wide and 16 + 12 = 28 high; empty text still
    // asks for both margins and a full line.
    const std::int64_t length = static_cast<std::int64_t>(displayText(index).size());
    const int pixelSize = pixelSizeOf(option.font);
    const std::int64_t charWidth = std::max(4, truncateToInt(pixelSize * 0.6));
    const int lineHeight = std::max(1, truncateToInt(pixelSize * 1.4));
    return {kaSaturateToInt(length * charWidth + 2 * kTextMargin),
            kaSaturateToInt(static_cast<std::int64_t>(std::max(16, lineHeight)) + 12)};
}

KaWidget* KaStyledItemDelegate::createEditor(KaWidget*, const KaStyleOptionViewItem&, const KaModelIndex&) const {
    return nullptr;
}

void KaStyledItemDelegate::setEditorData(KaWidget*, const KaModelIndex&) const {}

void KaStyledItemDelegate::setModelData(KaWidget*, KaAbstractItemModel*, const KaModelIndex&) const {}

void KaStyledItemDelegate::updateEditorGeometry(KaWidget*, const KaStyleOptionViewItem&, const KaModelIndex&) const {}
