/*
 * Draws a device row in layers: the card, the switch track, its knob, then title and detail. All
 * state comes from the model's roles at paint time, and the delegate keeps none. Its parent object
 * is taken as the widget that decides the row height and the extra room for larger fonts, in both
 * sizeHint and paint, so the two have to go on using the same one.
 */
#include "console/VpnEndpointItemDelegate.h"

#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnListRowStyle.h"
#include "console/VpnListRowZones.h"
#include "console/VpnRowTextFit.h"
#include "gui/views/KaAbstractItemModel.h"

namespace {

constexpr KaColor kOfflineTrackFill{35, 45, 52};
constexpr KaColor kOfflineTrackBorder{45, 55, 62};
// Deep enough that the white knob on it stands out at the 3:1 asked of a control's graphics.
constexpr KaColor kOnTrack{72, 148, 226};
constexpr KaColor kOffTrackFill{70, 82, 90};
constexpr KaColor kOffTrackBorder{80, 92, 100};
// Muted like the offline title, yet the knob still stands out from its dark track.
constexpr KaColor kOfflineKnob{140, 150, 158};
constexpr KaColor kOfflineTitle{130, 145, 150};

} // namespace

VpnEndpointItemDelegate::VpnEndpointItemDelegate(KaObject* parent) : KaStyledItemDelegate(parent) {}

VpnEndpointItemDelegate::~VpnEndpointItemDelegate() = default;

KaSize VpnEndpointItemDelegate::sizeHint(const KaStyleOptionViewItem&, const KaModelIndex&) const {
    // The cast gives null when the parent is no widget, and the helper is then asked without one.
    return {0, vpnlist::rowHeightIn(dynamic_cast<const KaWidget*>(parent()))};
}

void VpnEndpointItemDelegate::paint(KaPainter* painter, const KaStyleOptionViewItem& option,
                                    const KaModelIndex& index) const {
    if (painter == nullptr || index.model == nullptr || index.row < 0 || index.column < 0)
        return;
    const KaAbstractItemModel& model = *index.model;
    // Goes through the tolerant conversion, so a model that has no value for the role counts as
    // off instead of failing the paint.
    const bool enabled = VpnHotspotItemDelegate::boolFromAny_(model.data(index, VpnEndpointListModel::VpnEnabledRole));
    const bool online =
        VpnHotspotItemDelegate::boolFromAny_(model.data(index, VpnEndpointListModel::ControlOnlineRole));
    const KaRect& cell = option.rect;

    // The row the keys act on, while its list has the focus.
    const bool ring = option.hasFocus && option.current;
    const vpnlist::RowGrowth growth = vpnlist::rowGrowth(dynamic_cast<const KaWidget*>(parent()));
    // The card grows with its cell: a cell 8 px taller than kRowHeight gets a card 8 px taller
    // than kCardHeight, which keeps the gaps between cards unchanged.
    painter->fillRoundedRect(
        {cell.x, cell.y + vpnlist::kCardTop, cell.width, vpnlist::kCardHeight + cell.height - vpnlist::kRowHeight},
        vpnlist::kCardRadius, vpnlist::kCardFill, ring ? vpnlist::kFocusRing : vpnlist::kCardBorder,
        ring ? vpnlist::kFocusRingWidth : 1);

    // Widened before the addition, so that the right edge of a cell far to the right cannot
    // overflow an int.
    const KaRect track = vpnlist::accessSwitch(static_cast<long long>(cell.x) + cell.width, cell.y, cell.height).rect();
    // Offline is tested first and wins over the access state in both colours. The knob's position
    // below still tells on from off.
    const KaColor& trackFill = !online ? kOfflineTrackFill : (enabled ? kOnTrack : kOffTrackFill);
    const KaColor& trackBorder = !online ? kOfflineTrackBorder : (enabled ? kOnTrack : kOffTrackBorder);
    painter->fillRoundedRect(track, 11, trackFill, trackBorder, 1);

    const KaColor& knobColour = online ? vpnlist::kWhite : kOfflineKnob;
    // An 18 px square with radius 9 is a circle. Off, it starts 2 px inside the track; on, 20 px,
    // so it travels 18 px, its own width.
    painter->fillRoundedRect({track.x + (enabled ? 20 : 2), track.y + 2, 18, 18}, 9, knobColour, knobColour, 0);

    // 12 px stay free on the left and 64 px on the right for the switch. A cell 300 px wide leaves
    // 224 px for text; one of 76 px or less leaves none, and only card and switch are drawn.
    const int textWidth = (cell.x + cell.width - 64) - (cell.x + 12);
    if (textWidth <= 0)
        return;
    // Too long a machine name or detail ends in "…" before the switch; the tool tip has it whole.
    const KaFont titleFont = vpnlist::titleFont();
    const KaFont detailFont = vpnlist::detailFont();
    painter->drawText({cell.x + 12, cell.y + 12, textWidth, 22 + growth.title},
                      vpnrow::fittedText(parent(), model.data(index, DisplayRole).toString(), titleFont, textWidth),
                      vpnlist::leftText(), online ? vpnlist::kTitleText : kOfflineTitle, titleFont);
    // The title box starts at 12 and is 22 high, so the detail starts at 34. Growth of the title
    // moves it down: 4 px more put it at 38.
    painter->drawText({cell.x + 12, cell.y + 34 + growth.title, textWidth, 14 + growth.detail},
                      vpnrow::fittedText(parent(), model.data(index, VpnEndpointListModel::DetailRole).toString(),
                                         detailFont, textWidth),
                      vpnlist::leftText(), vpnlist::kDetailText, detailFont);
}
