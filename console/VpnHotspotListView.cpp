#include "console/VpnHotspotListView.h"

#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnHotspotListModel.h"
#include "console/VpnListRowStyle.h"
#include "console/VpnListRowZones.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/MouseEvent.h"

namespace {

// Queues the call on this thread's loop, so it runs after the event is handled;
// without a loop it runs at once.
void postOrCall_(std::function<void()> call) {
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        application->postEvent(std::move(call));
    else
        call();
}

} // namespace

VpnHotspotListView::VpnHotspotListView(KaWidget* parent) : KaListView(parent), spinTimer(nullptr, 100) {
    setUniformRowHeights(true);
    setRowHeight(vpnlist::kRowHeight);
    setContentMargin(vpnlist::kContentMargin);
    setSpacing(0);
    setVerticalScrollBarPolicy(0);
    KaObject::connect(&spinTimer, &KaTimer::timeout, this, [this] { spinTick_(); });
}

VpnHotspotListView::~VpnHotspotListView() {
    spinTimer.stop();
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
    const int row = rowAt(event->x, event->y);
    const KaModelIndex index = row < 0 ? KaModelIndex() : listModel->index(row, 0);
    if (!index.isValid())
        return KaListView::mouseReleaseEvent(event);
    const KaString id = listModel->data(index, VpnHotspotListModel::IdRole).toString();
    if (id.empty())
        return KaListView::mouseReleaseEvent(event);

    const KaScrollBar* bar = verticalScrollBar();
    const vpnlist::RowGeometry geometry{width, contentMargin(), rowHeight(), bar ? bar->value() : 0};
    event->accept();
    if (vpnlist::inLockBadge(geometry, row, event->x, event->y)) {
        const bool active =
            VpnHotspotItemDelegate::boolFromAny_(listModel->data(index, VpnHotspotListModel::ActiveRole));
        if (switchHandler)
            postOrCall_([handler = switchHandler, id, on = !active] { handler(id, on); });
        return;
    }
    if (selectHandler)
        postOrCall_([handler = selectHandler, id] { handler(id); });
}
