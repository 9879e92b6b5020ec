#pragma once

// Paints one device of the device list as a card with a switch at its right end
// that shows whether the device's VPN access is on; a device whose control
// channel is offline gets a dim track, a grey knob and a dim title.

#include "gui/views/KaStyledItemDelegate.h"

class VpnEndpointItemDelegate : public KaStyledItemDelegate {
    KA_CLASS(VpnEndpointItemDelegate, KaStyledItemDelegate)

public:
    explicit VpnEndpointItemDelegate(KaObject* parent = nullptr);
    ~VpnEndpointItemDelegate() override;

    void paint(KaPainter* painter, const KaStyleOptionViewItem& option, const KaModelIndex& index) const override;
    KaSize sizeHint(const KaStyleOptionViewItem& option, const KaModelIndex& index) const override;
};
