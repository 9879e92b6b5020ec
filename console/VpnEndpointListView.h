#pragma once

// The device list: card rows of 60 px (taller for a larger font); a release on a row's access switch asks to
// turn the device's VPN access the other way, and so do Return and Space on the current
// row. The request runs on a later turn of the loop, after the release or key is
// handled; the knob moves only when a later devices payload reports the new state.

#include "gui/views/KaListView.h"

#include <functional>

class VpnEndpointListView : public KaListView {
    KA_CLASS(VpnEndpointListView, KaListView)

public:
    using SwitchHandler = std::function<void(const KaString& deviceId, bool on)>;

    explicit VpnEndpointListView(KaWidget* parent = nullptr);
    ~VpnEndpointListView() override;

    void mouseReleaseEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    // Both first fit the rows to the fonts the display draws (vpnlist::fitCardRowsToFonts).
    void resizeEvent(ResizeEvent* event) override;
    void paintEvent(PaintEvent* event) override;

    SwitchHandler switchHandler;
};
