/*
 * Turns a release on a row's switch, or a choose key on the current row, into a request for the
 * opposite of the access state the model reports. The request goes to switchHandler with the
 * device id; the model is not touched here. Events that ask for nothing of the kind go on to
 * KaListView.
 */
#include "console/VpnEndpointListView.h"

#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnListRowRelease.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

VpnEndpointListView::VpnEndpointListView(KaWidget* parent) : KaListView(parent) {
    vpnlist::applyCardRows(*this);
}

VpnEndpointListView::~VpnEndpointListView() {
    switchHandler = nullptr;
}

void VpnEndpointListView::mouseReleaseEvent(MouseEvent* event) {
    KaAbstractItemModel* listModel = model();
    if (event == nullptr || event->isAccepted() || listModel == nullptr)
        return KaListView::mouseReleaseEvent(event);
    const vpnlist::ReleasedRow released = vpnlist::releasedRow(*this, *event, VpnEndpointListModel::IdRole);
    // An empty id means the release chose no usable row, so the base class gets its normal turn.
    if (released.id.empty())
        return KaListView::mouseReleaseEvent(event);
    if (!vpnlist::inAccessSwitch(vpnlist::rowGeometry(*this), released.row, event->x, event->y))
        return KaListView::mouseReleaseEvent(event);
    // Accepted before the handler is looked at: a release on the switch is used up even when
    // nobody listens.
    event->accept();
    const bool enabled =
        VpnHotspotItemDelegate::boolFromAny_(listModel->data(released.index, VpnEndpointListModel::VpnEnabledRole));
    if (!switchHandler)
        return;
    // The closure holds copies of the handler, the id and the wanted state and not the view, so it
    // can still run after the view is gone or its rows were rebuilt.
    vpnlist::postOrCall([handler = switchHandler, id = released.id, on = !enabled] { handler(id, on); });
}

void VpnEndpointListView::keyPressEvent(KeyEvent* event) {
    // Keys reach the same request without the zone test, as they act on the row as a whole.
    const vpnlist::ReleasedRow keyed = vpnlist::takeChooseKey(*this, event, VpnEndpointListModel::IdRole);
    if (keyed.id.empty())
        return KaListView::keyPressEvent(event);
    const bool enabled =
        VpnHotspotItemDelegate::boolFromAny_(model()->data(keyed.index, VpnEndpointListModel::VpnEnabledRole));
    if (switchHandler)
        vpnlist::postOrCall([handler = switchHandler, id = keyed.id, on = !enabled] { handler(id, on); });
}

void VpnEndpointListView::resizeEvent(ResizeEvent* event) {
    // Done before the base class handles the event, so that it works with the fitted row heights.
    vpnlist::fitCardRowsToFonts(*this);
    KaListView::resizeEvent(event);
}

void VpnEndpointListView::paintEvent(PaintEvent* event) {
    vpnlist::fitCardRowsToFonts(*this);
    KaListView::paintEvent(event);
}
