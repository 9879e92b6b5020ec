/*
 * Opens, commits, closes and places the widgets that sit in cells. edit asks the delegate for an
 * editor, registers it through setIndexWidget, loads it and then connects its signals, which lead
 * to commitAndCloseEditor_ either directly or through a zero timer. Delegate calls, model writes
 * and focus changes can run code that resets the model or deletes the view or the editor. The
 * methods therefore keep a serial and a guarded pointer and test them before going on. Editor
 * members and list entry are cleared before the widget is deleted.
 */
#include "core/runtime/KaTimer.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/views/KaItemViewSupport.h"
#include "gui/views/KaTableView.h"

#include <algorithm>

using namespace ka::views;

// Both flags are required: an item marked editable but not enabled is refused. Ownership is tested
// first so that the model is not asked about an index that is not its own.
bool KaTableView::isIndexEditable_(const KaModelIndex& index) const {
    KaAbstractItemModel* model = model_.data();
    if (model == nullptr || !ownsIndex_(index))
        return false;
    const KaItemFlags flags = model->flags(index);
    return (flags & ItemIsEditable) != 0 && (flags & ItemIsEnabled) != 0;
}

// Null means either that the cell has no entry or that its widget was deleted while the entry
// stayed.
KaWidget* KaTableView::indexWidget(const KaModelIndex& index) const {
    for (const IndexWidgetEntry& entry : indexWidgets_)
        if (entry.index == index)
            return entry.widget.data();
    return nullptr;
}

// True means that the editor for this cell is open, including when it already was. False covers a
// refused cell, a delegate that made no widget, and a view or editor lost on the way.
bool KaTableView::edit(const KaModelIndex& index) {
    KaStyledItemDelegate* delegate = itemDelegate_.data();
    if (delegate == nullptr || !isIndexEditable_(index))
        return false;
    // Taken before the first call that can run foreign code. Comparing it later through isLive
    // detects that this object is gone.
    const std::uint64_t serial = this->serial();
    if (KaWidget* open = editor_.data(); open != nullptr && index == editingIndex_) {
        open->requestFocusOwnership_();
        if (isLive(this, serial))
            updateEditorGeometryForIndex_(index);
        return true;
    }
    commitAndCloseEditor_(true);
    // Committing the previous editor writes to the model, which may reset it or change flags, so
    // the index has to pass the same test again.
    if (!isLive(this, serial) || !isIndexEditable_(index))
        return false;
    const KaStyleOptionViewItem option = styleOptionForIndex_(index);
    KaWidget* widget = delegate->createEditor(this, option, index);
    if (widget == nullptr || !isLive(this, serial))
        return false;
    if (widget->parent() == nullptr)
        widget->setParent(this);
    KaPointer<KaWidget> guard(widget);
    // Set before setIndexWidget because its layout pass compares against both members. Otherwise
    // the new widget would be placed as an ordinary cell widget and not by the delegate.
    editingIndex_ = index;
    editor_ = widget;
    setIndexWidget(index, widget);
    // setIndexWidget deletes the widget if the index no longer belongs to the model, so the guard
    // is asked before the widget is used further.
    if (!guard || editor_.data() != widget)
        return false;
    delegate->setEditorData(widget, index);
    if (!isLive(this, serial) || !guard)
        return false;
    updateEditorGeometryForIndex_(index);
    // Connected after setEditorData, so that filling in the initial value does not come back as a
    // user change and start a commit.
    hookEditorSignals_(widget);
    ensureIndexVisible(index);
    widget->requestFocusOwnership_();
    if (!isLive(this, serial))
        return false;
    update();
    // Taking the focus can run handlers that close or replace the editor, so the result reports
    // whether this widget is still the open one.
    return editor_.data() == widget;
}

// Runs a commit on a later turn, when the view and the editor still live and the
// editor is still the open one.
void KaTableView::scheduleDeferredClose_(KaWidget* editor, bool requireFocusLost) {
    KaPointer<KaTableView> view(this);
    KaPointer<KaWidget> guarded(editor);
    // A zero delay gets the close out of the editor's own signal. Closing deletes the editor,
    // which must not happen while it is still emitting.
    KaTimer::singleShot(0, [view, guarded, requireFocusLost] {
        KaTableView* v = view.data();
        KaWidget* e = guarded.data();
        if (v == nullptr || e == nullptr || v->editor_.data() != e || !v->editingIndex_.isValid())
            return;
        if (requireFocusLost && e->getFocus())
            return; // focus came back meanwhile: the editor stays open
        v->commitAndCloseEditor_(true);
    });
}

void KaTableView::hookEditorSignals_(KaWidget* editor) {
    if (editor == nullptr)
        return;
    KaPointer<KaWidget> guarded(editor);
    // Ties the connections to this one editor: a late signal from an earlier editor fails the
    // comparison and cannot commit or close its successor.
    auto isEditor = [this, guarded] { return guarded.data() != nullptr && editor_.data() == guarded.data(); };
    KaObject::connect(editor, &KaWidget::FocusChanged, this, [this, isEditor, guarded](const bool& focused) {
        if (!focused && isEditor())
            scheduleDeferredClose_(guarded.data(), true);
    });
    if (auto* line = dynamic_cast<KaLineEdit*>(editor)) {
        // Each text change is written to the model with the editor left open, so the model follows
        // the typing and the later close writes once more.
        KaObject::connect(line, &KaLineEdit::TextChanged, this, [this, isEditor](const KaString&) {
            if (isEditor())
                commitAndCloseEditor_(false);
        });
    } else if (auto* combo = dynamic_cast<KaComboBox*>(editor)) {
        KaObject::connect(combo, &KaComboBox::currentIndexChanged, this, [this, isEditor](int) {
            if (isEditor())
                commitAndCloseEditor_(false);
        });
        // A changed index is only written; an activation also ends the edit. It is deferred
        // because it arrives from inside the combo box that will be deleted.
        KaObject::connect(combo, &KaComboBox::activated, this, [this, isEditor, guarded](int) {
            if (isEditor())
                scheduleDeferredClose_(guarded.data(), false);
        });
    } else if (auto* box = dynamic_cast<KaCheckBox*>(editor)) {
        // The toggle is written at once, so a reset before the deferred close loses nothing.
        KaObject::connect(box, &KaCheckBox::toggled, this, [this, isEditor, guarded](bool) {
            if (!isEditor())
                return;
            commitAndCloseEditor_(false);
            // The write may have reset the model and detached the editor, so the test is repeated
            // before a close is scheduled.
            if (isEditor())
                scheduleDeferredClose_(guarded.data(), false);
        });
    }
}

// Writes the editor's value and, if asked, closes the editor. Closing has no path that discards
// the value. Without an open editor, or during a commit already running, it does nothing.
void KaTableView::commitAndCloseEditor_(bool closeEditor) {
    KaWidget* widget = editor_.data();
    if (widget == nullptr || !editingIndex_.isValid() || committingEditor_)
        return;
    // The delegate gets a copy because a reset during setModelData may change editingIndex_ while
    // the call is still using its argument.
    const KaModelIndex copy = editingIndex_;
    const std::uint64_t serial = this->serial();
    KaPointer<KaWidget> guarded(widget);
    committingEditor_ = true;
    KaStyledItemDelegate* delegate = itemDelegate_.data();
    KaAbstractItemModel* model = model_.data();
    // If the model was replaced while the editor was open, the write is skipped, since the index
    // belongs to the old one. The close still goes ahead.
    if (delegate != nullptr && model != nullptr && copy.model == model)
        delegate->setModelData(widget, model, copy);
    if (!isLive(this, serial))
        return;
    committingEditor_ = false;
    // A reset during the commit may have moved the editor to its item's new cell or
    // detached it; only the editor still open is closed or placed.
    if (!guarded || editor_.data() != widget) {
        update();
        return;
    }
    if (closeEditor) {
        // An editor closed with the focus in it (Return) gives the focus back to the view,
        // so the keys go on from its row rather than from nowhere.
        const bool hadFocus = widget->findFocusedWidgetInHierarchy_() != nullptr;
        // Cleared before the delete so that a focus signal raised by the destruction no longer
        // finds an open editor and schedules no second close.
        editor_ = nullptr;
        editingIndex_ = {};
        for (std::size_t i = 0; i < indexWidgets_.size(); ++i) {
            if (indexWidgets_[i].widget.data() == widget) {
                indexWidgets_.erase(indexWidgets_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        delete widget;
        if (!isLive(this, serial))
            return;
        // A disabled or hidden view does not take the focus back.
        if (hadFocus && getEnable() && isVisibleInHierarchy()) {
            requestFocusOwnership_();
            if (!isLive(this, serial))
                return;
        }
        updateIndexWidgetsGeometry();
        update();
        return;
    }
    // Uses the member and not the copy, since a reset during the commit may have moved the editor
    // to another cell.
    updateEditorGeometryForIndex_(editingIndex_);
    update();
}

// Calls for a cell other than the edited one are ignored. This sets the geometry only; showing and
// hiding is left to updateIndexWidgetsGeometry.
void KaTableView::updateEditorGeometryForIndex_(const KaModelIndex& index) {
    KaStyledItemDelegate* delegate = itemDelegate_.data();
    KaWidget* widget = editor_.data();
    if (delegate == nullptr || widget == nullptr || !(index == editingIndex_))
        return;
    delegate->updateEditorGeometry(widget, styleOptionForIndex_(index), index);
}

// Takes ownership of the widget. A null widget empties the cell, and offering the widget already
// there just lays it out again.
void KaTableView::setIndexWidget(const KaModelIndex& index, KaWidget* widget) {
    if (!ownsIndex_(index)) {
        delete widget; // a widget offered for no cell of this model would leak
        return;
    }
    bool found = false;
    for (std::size_t i = 0; i < indexWidgets_.size(); ++i) {
        if (!(indexWidgets_[i].index == index))
            continue;
        found = true;
        KaWidget* old = indexWidgets_[i].widget.data();
        if (old != nullptr && old == widget)
            break;
        indexWidgets_.erase(indexWidgets_.begin() + static_cast<std::ptrdiff_t>(i));
        // Replacing the open editor ends the edit without a commit. Both members are cleared
        // before the delete so that they do not name a cell without an editor.
        if (old != nullptr && old == editor_.data()) {
            editor_ = nullptr;
            editingIndex_ = {};
        }
        delete old;
        // From here on found means that nothing is left to insert. It goes back to false when a
        // replacement is waiting and stays true when the cell was merely emptied.
        if (widget != nullptr)
            found = false;
        break;
    }
    if (!found && widget != nullptr) {
        // A widget moved from another cell loses its old entry first; with two entries, each
        // layout pass would place it twice.
        for (std::size_t i = 0; i < indexWidgets_.size(); ++i) {
            if (indexWidgets_[i].widget.data() == widget) {
                indexWidgets_.erase(indexWidgets_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (widget->parent() != this)
            widget->setParent(this);
        indexWidgets_.push_back({index, widget});
    }
    updateIndexWidgetsGeometry();
    update();
}

// Centres the widget with margins of 8 at the sides and 4 above and below, shrinking but never
// enlarging it. In a cell of 160 by 26, a widget of 40 by 10 lands at offset 60, 8, while one of
// 200 by 30 becomes 144 by 18 at offset 8, 4.
void KaTableView::placeIndexWidget_(KaWidget* widget, const KaRect& cell) {
    const long long cw = cell.width;
    const long long rh = rowHeight_;
    const long long w = std::max<long long>(0, std::min<long long>(widget->width, std::max<long long>(0, cw - 16)));
    const long long h = std::max<long long>(0, std::min<long long>(widget->height, std::max<long long>(0, rh - 8)));
    long long x = cell.x + (cw - w) / 2;
    // The right-hand limit is applied last and wins in narrow cells: at a width of 10 the widget
    // has width 0, the left limit gives offset 8 and the right one brings it back to 2.
    x = std::min(std::max(x, cell.x + 8LL), cell.x + cw - 8 - w);
    long long y = cell.y + (rh - h) / 2;
    y = std::min(std::max(y, cell.y + 4LL), cell.y + rh - 4 - h);
    widget->resize(kaSaturateToInt(w), kaSaturateToInt(h));
    widget->move(kaSaturateToInt(x), kaSaturateToInt(y));
    widget->show();
}

void KaTableView::updateIndexWidgetsGeometry() {
    if (!model_) {
        // Loops over a copy, since hiding or placing a widget can run code that changes
        // indexWidgets_ and would invalidate the iteration.
        for (const IndexWidgetEntry& entry : KaList<IndexWidgetEntry>(indexWidgets_))
            if (KaWidget* w = entry.widget.data())
                w->hide();
        return;
    }
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    if (viewport.width <= 0 || viewport.height <= 0)
        return;
    const int hb = std::max(0, std::min(headerHeight_, viewport.height));
    const long long rowsTop = static_cast<long long>(viewport.y) + hb;
    const long long rowsHeight = std::max(0, viewport.height - hb);
    KaHeaderView* header = header_.data();
    const int sections = header != nullptr ? header->sectionCount() : 0;
    const std::uint64_t serial = this->serial();
    for (const IndexWidgetEntry& entry : KaList<IndexWidgetEntry>(indexWidgets_)) {
        KaWidget* w = entry.widget.data();
        if (w == nullptr)
            continue;
        if (!ownsIndex_(entry.index)) {
            w->hide();
            continue;
        }
        const int column = entry.index.column;
        const long long start = header != nullptr ? header->sectionStart(std::min(column, sections)) : 0;
        // Computed in 64 bits and then saturated: row 100,000,000 at height 26 gives
        // 2,600,000,000, beyond int. The saturated value lies outside the viewport, so the widget
        // is hidden and does not wrap round to a visible place.
        const KaRect cell{kaSaturateToInt(viewport.x + start - hOffset_()),
                          kaSaturateToInt(rowsTop + static_cast<long long>(entry.index.row) * rowHeight_ - vOffset_()),
                          header != nullptr ? header->sectionSize(column) : defaultColumnWidth_, rowHeight_};
        // The whole cell must fit in the rows area. With the rows starting at 32, a cell at 31 is
        // hidden, because a widget in a half-scrolled row could reach over the header band.
        const bool inside =
            cell.x >= viewport.x &&
            static_cast<long long>(cell.x) + cell.width <= static_cast<long long>(viewport.x) + viewport.width &&
            cell.y >= rowsTop && static_cast<long long>(cell.y) + cell.height <= rowsTop + rowsHeight;
        if (!inside) {
            w->hide();
            continue;
        }
        if (w == editor_.data() && entry.index == editingIndex_ && itemDelegate_) {
            itemDelegate_->updateEditorGeometry(w, styleOptionForIndex_(entry.index), entry.index);
            if (!isLive(this, serial))
                return;
            // Read again because the delegate may have deleted the widget. The entry comes from
            // the copied list, so it is still there even if the view's own list changed.
            if (KaWidget* still = entry.widget.data())
                still->show();
            continue;
        }
        placeIndexWidget_(w, cell);
    }
}
