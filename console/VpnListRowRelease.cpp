#include "console/VpnListRowRelease.h"

#include "console/VpnListRowStyle.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/views/KaListView.h"
#include "gui/widgets/MouseEvent.h"

namespace vpnlist {

void applyCardRows(KaListView& view) {
    view.setUniformRowHeights(true);
    view.setRowHeight(kRowHeight);
    view.setContentMargin(kContentMargin);
    view.setSpacing(0);
    view.setVerticalScrollBarPolicy(0);
}

ReleasedRow releasedRow(const KaListView& view, const MouseEvent& event, int idRole) {
    ReleasedRow released;
    KaAbstractItemModel* model = view.model();
    released.row = view.rowAt(event.x, event.y);
    if (released.row >= 0)
        released.index = model->index(released.row, 0);
    if (released.index.isValid())
        released.id = model->data(released.index, idRole).toString();
    return released;
}

RowGeometry rowGeometry(const KaListView& view) {
    const KaScrollBar* bar = view.verticalScrollBar();
    return {view.width, view.contentMargin(), view.rowHeight(), bar ? bar->value() : 0};
}

void postOrCall(std::function<void()> call) {
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        application->postEvent(std::move(call));
    else
        call();
}

} // namespace vpnlist
