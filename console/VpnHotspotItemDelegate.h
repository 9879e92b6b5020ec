#pragma once

// Paints one VPN of the catalog list as a card with a lock badge at its right end:
// closed (green) when this machine is on that VPN, open (red) when not, and a
// spinner glyph while a switch-on is pending.

#include "gui/views/KaStyledItemDelegate.h"

class VpnHotspotItemDelegate : public KaStyledItemDelegate {
    KA_CLASS(VpnHotspotItemDelegate, KaStyledItemDelegate)

public:
    // The spinner frames: Braille pattern glyphs, stepped by the view every 100 ms.
    static constexpr int kSpinFrameCount = 10;
    static const char* const kSpinChars[kSpinFrameCount];

    explicit VpnHotspotItemDelegate(KaObject* parent = nullptr);
    ~VpnHotspotItemDelegate() override;

    void paint(KaPainter* painter, const KaStyleOptionViewItem& option, const KaModelIndex& index) const override;
    KaSize sizeHint(const KaStyleOptionViewItem& option, const KaModelIndex& index) const override;

    // The bool a value holds or converts to; false when it has none or the conversion throws.
    static bool boolFromAny_(const KaAny& value);

    // The frame of the spinner glyph; the view copies its counter here.
    int spinFrame = 0;
};
