#include "console/VpnEndpointListView.h"

#include "console/VpnEndpointListModel.h"
#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnListRowStyle.h"
#include "console/VpnListRowZones.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/MouseEvent.h"

VpnEndpointListView::VpnEndpointListView(KaWidget* parent) : KaListView(parent) {
    setUniformRowHeights(true);
    setRowHeight(vpnlist::kRowHeight);
    setContentMargin(vpnlist::kContentMargin);
    setSpacing(0);
    setVerticalScrollBarPolicy(0);
}

VpnEndpointListView::~VpnEndpointListView() {
    switchHandler = nullptr;
}

void VpnEndpointListView::mouseReleaseEvent(MouseEvent* event) {
    KaAbstractItemModel* listModel = model();
    if (event == nullptr || event->isAccepted() || listModel == nullptr)
        return KaListView::mouseReleaseEvent(event);
    const int row = rowAt(event->x, event->y);
    const KaModelIndex index = row < 0 ? KaModelIndex() : listModel->index(row, 0);
    if (!index.isValid())
        return KaListView::mouseReleaseEvent(event);
    const KaString id = listModel->data(index, VpnEndpointListModel::IdRole).toString();
    if (id.empty())
        return KaListView::mouseReleaseEvent(event);

    const KaScrollBar* bar = verticalScrollBar();
    const vpnlist::RowGeometry geometry{width, contentMargin(), rowHeight(), bar ? bar->value() : 0};
    if (!vpnlist::inAccessSwitch(geometry, row, event->x, event->y))
        return KaListView::mouseReleaseEvent(event);
    event->accept();
    const bool enabled =
        VpnHotspotItemDelegate::boolFromAny_(listModel->data(index, VpnEndpointListModel::VpnEnabledRole));
    if (!switchHandler)
        return;
    auto call = [handler = switchHandler, id, on = !enabled] { handler(id, on); };
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        application->postEvent(std::move(call));
    else
        call();
}
