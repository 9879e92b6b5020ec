#include "console/VpnListRowRelease.h"

#include "console/VpnListRowStyle.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaListView.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

#include <memory>

namespace vpnlist {

void applyCardRows(KaListView& view) {
    view.setUniformRowHeights(true);
    view.setRowHeight(rowHeightIn(&view));
    view.setContentMargin(kContentMargin);
    view.setSpacing(0);
    view.setVerticalScrollBarPolicy(0);
}

ReleasedRow releasedRow(const KaListView& view, const MouseEvent& event, int idRole) {
    ReleasedRow released;
    // Only the left button chooses: a wheel, a middle or a right button is no click.
    if (event.button != MouseEvent::LeftButton)
        return released;
    KaAbstractItemModel* model = view.model();
    released.row = view.rowAt(event.x, event.y);
    if (released.row >= 0)
        released.index = model->index(released.row, 0);
    if (released.index.isValid())
        released.id = model->data(released.index, idRole).toString();
    return released;
}

bool isChooseKey(const KeyEvent& event) {
    constexpr int kReturn = 0xff0d;
    constexpr int kEnter = 0xff8d;
    constexpr int kSpace = 0x20;
    return !event.ctrl && !event.alt && (event.key == kReturn || event.key == kEnter || event.key == kSpace);
}

ReleasedRow keyedRow(const KaListView& view, int idRole) {
    ReleasedRow row;
    KaAbstractItemModel* model = view.model();
    row.row = view.keyRow();
    if (row.row >= 0)
        row.index = model->index(row.row, 0);
    if (row.index.isValid())
        row.id = model->data(row.index, idRole).toString();
    return row;
}

ReleasedRow takeChooseKey(KaListView& view, KeyEvent* event, int idRole) {
    if (event == nullptr || event->isAccepted() || view.model() == nullptr || !view.getFocus() || !isChooseKey(*event))
        return {};
    // A held key chooses once: a device's access would turn on and off by its repeats.
    if (event->autoRepeat) {
        event->accept();
        return {};
    }
    ReleasedRow keyed = keyedRow(view, idRole);
    if (keyed.id.empty())
        return keyed;
    event->accept();
    if (KaItemSelectionModel* selection = view.selectionModel())
        selection->setCurrentIndex(keyed.index, true, true);
    view.update();
    return keyed;
}

void keepKeyRowAcrossResets(KaListView& view, int idRole) {
    KaAbstractItemModel* model = view.model();
    KaItemSelectionModel* selection = view.selectionModel();
    if (model == nullptr || selection == nullptr)
        return;
    // The id is read when the row becomes current, while the model still holds that row.
    auto keyedId = std::make_shared<KaString>();
    KaObject::connect(selection, &KaItemSelectionModel::currentChanged, &view,
                      [model, idRole, keyedId](const KaModelIndex& current, const KaModelIndex&) {
                          if (current.isValid() && current.model == model)
                              *keyedId = model->data(current, idRole).toString();
                      });
    // Connected after the view's own reset handler, which drops the current row first.
    KaObject::connect(model, &KaAbstractItemModel::modelReset, &view, [&view, model, idRole, keyedId] {
        if (keyedId->empty() || view.model() != model)
            return;
        const KaString wanted = *keyedId;
        for (int row = 0; row < model->rowCount(); ++row) {
            const KaModelIndex index = model->index(row, 0);
            if (model->data(index, idRole).toString() == wanted) {
                view.selectionModel()->setCurrentIndex(index, true, true);
                view.update();
                return;
            }
        }
    });
}

void fitCardRowsToFonts(KaListView& view) {
    view.setRowHeight(rowHeightIn(&view));
}

RowGeometry rowGeometry(const KaListView& view) {
    // The rows' room as the view paints them, narrowed by the scroll bar while it shows.
    const KaRect content = view.contentViewportRect({0, 0, view.width, view.height});
    const KaScrollBar* bar = view.verticalScrollBar();
    return {kaSaturateToInt(static_cast<long long>(content.x) + content.width), content.y, view.rowHeight(),
            bar ? bar->value() : 0};
}

void postOrCall(std::function<void()> call) {
    // A user's switch or choice: a pool flooded by other work must not refuse it.
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        application->postEssentialEvent(std::move(call));
    else
        call();
}

} // namespace vpnlist
