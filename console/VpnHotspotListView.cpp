/*
 * Turns left-button releases and choose keys on the catalog list into calls of two handlers: a
 * switch request on a lock badge, a selection elsewhere on the row. The vpnlist helpers find the
 * row, test the badge and defer the call; input that yields no row id goes to the base list. Apart
 * from that, the timer advances a frame counter that is copied to the item delegate before each
 * repaint.
 */
#include "console/VpnHotspotListView.h"

#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnListRowRelease.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

VpnHotspotListView::VpnHotspotListView(KaWidget* parent) : KaListView(parent), spinTimer(nullptr, 100) {
    vpnlist::applyCardRows(*this);
    KaObject::connect(&spinTimer, &KaTimer::timeout, this, [this] { spinTick_(); });
}

VpnHotspotListView::~VpnHotspotListView() {
    spinTimer.stop();
    // The timer's slot captures this view, so it is cut before the members are destroyed.
    KaObject::disconnect(&spinTimer, this);
}

void VpnHotspotListView::spinTick_() {
    ++spinFrame;
    if (auto* delegate = dynamic_cast<VpnHotspotItemDelegate*>(itemDelegate()))
        delegate->spinFrame = spinFrame;
    update();
}

void VpnHotspotListView::mouseReleaseEvent(MouseEvent* event) {
    KaAbstractItemModel* listModel = model();
    if (event == nullptr || event->isAccepted() || listModel == nullptr)
        return KaListView::mouseReleaseEvent(event);
    const vpnlist::ReleasedRow released = vpnlist::releasedRow(*this, *event, VpnHotspotListModel::IdRole);
    if (released.id.empty())
        return KaListView::mouseReleaseEvent(event);

    // Taken before the handlers are looked at, so a release on a row is consumed even when none is
    // set.
    event->accept();
    if (vpnlist::inLockBadge(vpnlist::rowGeometry(*this), released.row, event->x, event->y)) {
        const bool active =
            VpnHotspotItemDelegate::boolFromAny_(listModel->data(released.index, VpnHotspotListModel::ActiveRole));
        // The wanted state is the opposite of the active mark at the release, fixed before the
        // call is queued. Handler and id are copied, so the queued call needs neither the row nor
        // the view.
        if (switchHandler)
            vpnlist::postOrCall([handler = switchHandler, id = released.id, on = !active] { handler(id, on); });
        return;
    }
    if (selectHandler)
        vpnlist::postOrCall([handler = selectHandler, id = released.id] { handler(id); });
}

void VpnHotspotListView::keyPressEvent(KeyEvent* event) {
    const vpnlist::ReleasedRow keyed = vpnlist::takeChooseKey(*this, event, VpnHotspotListModel::IdRole);
    if (keyed.id.empty())
        return KaListView::keyPressEvent(event);
    if (selectHandler)
        vpnlist::postOrCall([handler = selectHandler, id = keyed.id] { handler(id); });
}

void VpnHotspotListView::resizeEvent(ResizeEvent* event) {
    vpnlist::fitCardRowsToFonts(*this);
    KaListView::resizeEvent(event);
}

void VpnHotspotListView::paintEvent(PaintEvent* event) {
    vpnlist::fitCardRowsToFonts(*this);
    KaListView::paintEvent(event);
}
