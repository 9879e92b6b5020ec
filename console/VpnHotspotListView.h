#pragma once

// The VPN catalog list: card rows of 60 px (taller for a larger font); a release on a
// row's lock badge asks to switch this machine's access to that VPN, a release elsewhere
// on the row asks to inspect it, and so do Return and Space on the current row. Requests
// run on a later turn of the loop, after the release or key is handled.

#include "core/runtime/KaTimer.h"
#include "gui/views/KaListView.h"

#include <functional>

class VpnHotspotListView : public KaListView {
    KA_CLASS(VpnHotspotListView, KaListView)

public:
    using SelectHandler = std::function<void(const KaString& vpnId)>;
    using SwitchHandler = std::function<void(const KaString& vpnId, bool on)>;

    explicit VpnHotspotListView(KaWidget* parent = nullptr);
    ~VpnHotspotListView() override;

    void mouseReleaseEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    // Both first fit the rows to the fonts the display draws (vpnlist::fitCardRowsToFonts).
    void resizeEvent(ResizeEvent* event) override;
    void paintEvent(PaintEvent* event) override;

    // One spinner step: advances the frame, hands it to the row painter, repaints.
    void spinTick_();

    SelectHandler selectHandler;
    SwitchHandler switchHandler;
    // Steps the pending row's spinner every 100 ms; started by the switch handler.
    KaTimer spinTimer;
    int spinFrame = 0;
};
