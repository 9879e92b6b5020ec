/*
 * Draws a VPN row as a card, a badge and two lines of text, choosing colours and glyph from the
 * inspected, active and pending flags of the model. The flags are independent, so paint settles
 * which one wins where they meet. The only state kept here is spinFrame, which is set from outside
 * and picks the glyph of a pending row. boolFromAny_ also serves the device list's delegate and
 * view.
 */
#include "console/VpnHotspotItemDelegate.h"

#include "console/VpnHotspotListModel.h"
#include "console/VpnListRowStyle.h"
#include "console/VpnListRowZones.h"
#include "console/VpnRowTextFit.h"
#include "gui/views/KaAbstractItemModel.h"

namespace {

constexpr int kBadgeRadius = 11;

constexpr KaColor kInspectedFill{33, 57, 68};
constexpr KaColor kInspectedBorder{220, 154, 84};
constexpr KaColor kPendingBadge{140, 110, 40};
constexpr KaColor kActiveBadge{46, 120, 78};
constexpr KaColor kInactiveBadge{124, 57, 57};

constexpr const char* kClosedLock = "\xF0\x9F\x94\x92"; // U+1F512
constexpr const char* kOpenLock = "\xF0\x9F\x94\x93";   // U+1F513

} // namespace

// The order is the order of the animation. The array size is tied to kSpinFrameCount: with fewer
// glyphs than that, the remaining entries would be null and still be drawn.
const char* const VpnHotspotItemDelegate::kSpinChars[kSpinFrameCount] = {
    "\xE2\xA0\x8B", "\xE2\xA0\x99", "\xE2\xA0\xB9", "\xE2\xA0\xB8", "\xE2\xA0\xBC",
    "\xE2\xA0\xB4", "\xE2\xA0\xA6", "\xE2\xA0\xA7", "\xE2\xA0\x87", "\xE2\xA0\x8F",
};

VpnHotspotItemDelegate::VpnHotspotItemDelegate(KaObject* parent) : KaStyledItemDelegate(parent) {}

VpnHotspotItemDelegate::~VpnHotspotItemDelegate() = default;

// A stored bool is returned directly, and anything else goes through the conversion. Exceptions
// stop here because the callers are paint and event code, where an odd model value should read as
// "off" and not end the event.
bool VpnHotspotItemDelegate::boolFromAny_(const KaAny& value) {
    try {
        if (value.typeName() == KaAny::typeNameOf<bool>())
            return value.get<bool>();
        if (value.canConvert<bool>())
            return value.convert(KaAny::typeNameOf<bool>()).get<bool>();
    } catch (...) {
    }
    return false;
}

KaSize VpnHotspotItemDelegate::sizeHint(const KaStyleOptionViewItem&, const KaModelIndex&) const {
    return {0, vpnlist::rowHeightIn(dynamic_cast<const KaWidget*>(parent()))};
}

void VpnHotspotItemDelegate::paint(KaPainter* painter, const KaStyleOptionViewItem& option,
                                   const KaModelIndex& index) const {
    // A row or column below 0 marks an index that names no cell, so there is nothing to ask the
    // model for.
    if (painter == nullptr || index.model == nullptr || index.row < 0 || index.column < 0)
        return;
    const KaAbstractItemModel& model = *index.model;
    const bool inspected = boolFromAny_(model.data(index, VpnHotspotListModel::InspectedRole));
    const bool active = boolFromAny_(model.data(index, VpnHotspotListModel::ActiveRole));
    const bool pending = boolFromAny_(model.data(index, VpnHotspotListModel::PendingRole));
    const KaRect& cell = option.rect;

    const vpnlist::RowGrowth growth = vpnlist::rowGrowth(dynamic_cast<const KaWidget*>(parent()));
    const KaRect card{cell.x, cell.y + vpnlist::kCardTop, cell.width,
                      vpnlist::kCardHeight + cell.height - vpnlist::kRowHeight};
    // The row the keys act on, while its list has the focus.
    const bool ring = option.hasFocus && option.current;
    // The focus ring takes the place of the inspected border, since both use the same edge. The
    // inspected fill stays, so a row that is both can still be told apart.
    painter->fillRoundedRect(card, vpnlist::kCardRadius, inspected ? kInspectedFill : vpnlist::kCardFill,
                             ring ? vpnlist::kFocusRing : (inspected ? kInspectedBorder : vpnlist::kCardBorder),
                             ring ? vpnlist::kFocusRingWidth : 1);

    // The sum is made in long long so that it cannot overflow. The text width below is measured
    // from this badge, so moving the badge moves the end of the text too.
    const KaRect badge = vpnlist::lockBadge(static_cast<long long>(cell.x) + cell.width, cell.y, cell.height).rect();
    // Pending wins over active: while a switch-on waits, the badge shows neither lock.
    const KaColor& badgeColour = pending ? kPendingBadge : (active ? kActiveBadge : kInactiveBadge);
    painter->fillRoundedRect(badge, 0, kBadgeRadius, kBadgeRadius, 0, badgeColour, badgeColour, 0);
    if (pending) {
        // Wraps any counter into 0 to 9. In C++ the remainder of a negative number is negative, so
        // the count is added and the remainder taken again: 23 gives 3, and -3 gives -3, then 7.
        const int frame = ((spinFrame % kSpinFrameCount) + kSpinFrameCount) % kSpinFrameCount;
        painter->drawText(badge, kSpinChars[frame], vpnlist::centredText(), vpnlist::kWhite, vpnlist::font(16, 700));
    } else {
        // The lock glyphs are emoji, so an emoji font is named for them, unlike for the spinner.
        painter->drawText(badge, active ? kClosedLock : kOpenLock, vpnlist::centredText(), vpnlist::kWhite,
                          vpnlist::font(16, 400, U"Segoe UI Emoji"));
    }

    // Text runs from 12 px inside the cell to 8 px before the badge. With the cell at 0 and the
    // badge at 250 that is 230 px. In a cell too narrow for text, card and badge are still drawn.
    const int textWidth = (badge.x - 8) - (cell.x + 12);
    if (textWidth <= 0)
        return;
    // Too long a name or owner ends in "…" before the badge; the row's tool tip has it whole.
    const KaFont nameFont = vpnlist::titleFont();
    const KaFont detailFont = vpnlist::detailFont();
    // Each text is shortened with the very font and width it is drawn with; measuring with another
    // font would cut it in the wrong place.
    painter->drawText({cell.x + 12, cell.y + 12, textWidth, 22 + growth.title},
                      vpnrow::fittedText(parent(), model.data(index, DisplayRole).toString(), nameFont, textWidth),
                      vpnlist::leftText(), vpnlist::kTitleText, nameFont);
    painter->drawText({cell.x + 12, cell.y + 34 + growth.title, textWidth, 14 + growth.detail},
                      vpnrow::fittedText(parent(), model.data(index, VpnHotspotListModel::DetailRole).toString(),
                                         detailFont, textWidth),
                      vpnlist::leftText(), vpnlist::kDetailText, detailFont);
}
