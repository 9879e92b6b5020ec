/*
 * Binds one item model to a header, two scroll bars, a delegate and a selection model, and keeps
 * the view's stored indexes usable when the model's rows move. Header clicks sort the model; a
 * model reset then leads to onModelReset_, which finds the old cells again by internal pointer and
 * moves the current cell, selection, anchor, index widgets and editor to their new rows. Changes
 * that affect layout go through resetScrollBars, usually followed by placing the index widgets and
 * a repaint. Calls that can run outside handlers are followed by a liveness check, because such a
 * handler may destroy the view.
 */
#include "gui/views/KaTableView.h"

#include "gui/platform/KaDragDrop.h"
#include "gui/platform/KaPainter.h"
#include "gui/views/KaItemViewSupport.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <map>
#include <unordered_set>

using namespace ka::views;

const char* const KaTableView::kDefaultStyleSheet =
    "\n            KaTableView { background-color: rgba(0,0,0,0); border-width: 0px; }\n        ";

namespace {

const char* const kBarSheet = "KaScrollBar { background-color: rgba(0,0,0,0); border-width: 0px; }";

// Orientation 0 is the horizontal bar and 1 the vertical one. The bar is a child of the given
// widget, and it takes no focus, so dragging it does not pull the keys away from the table.
KaScrollBar* makeBar(KaWidget* parent, int orientation, int w, int h) {
    auto* bar = new KaScrollBar(orientation, parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setPageStep(10);
    bar->setSingleStep(1);
    bar->resize(w, h);
    bar->setCursor(CursorType::Hand);
    bar->setFocusPolicy(FocusPolicyEnum::NoFocus);
    bar->setStyleSheet(kBarSheet);
    return bar;
}

} // namespace

KaTableView::KaTableView(KaWidget* parent) : KaWidget(parent) {
    initDefaults();
}

KaTableView::~KaTableView() {
    // The drag service is one shared instance, so it is ended only when this view's own flag is
    // set as well; a drag that belongs to another widget goes on.
    if (dragActive_ && KaDragDrop::instance()->isActive())
        KaDragDrop::instance()->end();
}

void KaTableView::initDefaults() {
    setStyleSheet(kDefaultStyleSheet);
    // A stop of Tab, as the other controls: the arrows move the current row, F2 or Return edits.
    setFocusPolicy(FocusPolicyEnum::Strong);
    // A delegate that is already set is kept; otherwise the view makes one as its own child.
    if (!itemDelegate_)
        itemDelegate_ = new KaStyledItemDelegate(this);
    auto* header = new KaHeaderView(this);
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = 9;
    font.weight = 600;
    header->setFont(font);
    header->setStyleSheet(KaHeaderView::kDefaultStyleSheet);
    header->setFocusPolicy(FocusPolicyEnum::NoFocus);
    header->setCursor(CursorType::Arrow);
    header_ = header;
    header->setShowDividers(showGrid_);
    // The header gets a width held to 24..10000, while defaultColumnWidth_ keeps the value as
    // given: a default of 5 is laid out as 24. setDefaultColumnWidth applies the same limits.
    header->setDefaultSectionSize(std::clamp(defaultColumnWidth_, 24, 10000));
    header->setSortIndicatorShown(true);
    KaObject::connect(header, &KaHeaderView::sectionClicked, this, [this](int section) { onSectionClicked_(section); });
    // Column widths live in the header, so a dragged divider changes the content's total width and
    // the place of widgets in later columns. The scroll range is brought up to date before those
    // widgets are placed.
    KaObject::connect(header, &KaHeaderView::sectionResized, this, [this](int, int, int) {
        resetScrollBars();
        updateIndexWidgetsGeometry();
        update();
    });
    horizontalScrollBar_ = makeBar(this, 0, 180, 14);
    verticalScrollBar_ = makeBar(this, 1, 14, 180);
    horizontalScrollBar_->hide();
    verticalScrollBar_->hide();
    // The header scrolls sideways with the cells, so it needs the same offset or its titles would
    // stand over the wrong columns. The vertical bar below leaves the header alone, as that stays
    // put while rows move.
    KaObject::connect(horizontalScrollBar_.data(), &KaScrollBar::valueChanged, this, [this](int value) {
        if (KaHeaderView* h = header_.data())
            h->setOffset(std::max(0, value));
        updateIndexWidgetsGeometry();
        update();
    });
    KaObject::connect(verticalScrollBar_.data(), &KaScrollBar::valueChanged, this, [this](int) {
        updateIndexWidgetsGeometry();
        update();
    });
}

// ---- configuration -------------------------------------------------------------

void KaTableView::setRowHeight(int height) {
    rowHeight_ = height;
    resetScrollBars();
    update();
}

void KaTableView::setHeaderHeight(int height) {
    headerHeight_ = height;
    resetScrollBars();
    updateHeaderGeometry_();
    update();
}

void KaTableView::setShowGrid(bool on) {
    if (showGrid_ == on)
        return;
    showGrid_ = on;
    if (KaHeaderView* h = header_.data())
        h->setShowDividers(on);
    update();
}

void KaTableView::setAlternatingRowColors(bool on) {
    if (alternatingRowColors_ == on)
        return;
    alternatingRowColors_ = on;
    update();
}

// Switching this does not reorder rows. Turning it off hides the arrow and makes header clicks do
// nothing, but sortColumn_ stays, so the arrow returns to the same column when sorting is turned
// on again.
void KaTableView::setSortingEnabled(bool on) {
    if (sortingEnabled_ == on)
        return;
    sortingEnabled_ = on;
    updateHeaderSortIndicator_();
    update();
}

void KaTableView::setDefaultColumnWidth(int width) {
    if (defaultColumnWidth_ == width)
        return;
    defaultColumnWidth_ = width;
    if (KaHeaderView* h = header_.data())
        h->setDefaultSectionSize(std::clamp(width, 24, 10000));
    resetScrollBars();
    updateIndexWidgetsGeometry();
    update();
}

void KaTableView::setColumnWidth(int column, int width) {
    if (KaHeaderView* h = header_.data())
        h->setSectionSize(column, width);
    resetScrollBars();
    updateIndexWidgetsGeometry();
    update();
}

// A delegate without a parent is adopted and lives as long as the view; one with a parent stays
// with that owner, so it can be shared between views. The previous delegate is not deleted here.
// Null is accepted and leaves the view without a delegate.
void KaTableView::setItemDelegate(KaStyledItemDelegate* delegate) {
    if (itemDelegate_.data() == delegate)
        return;
    if (delegate != nullptr && delegate->parent() == nullptr)
        delegate->setParent(this);
    itemDelegate_ = delegate;
    update();
}

void KaTableView::setHorizontalScrollBarPolicy(int policy) {
    horizontalScrollBarPolicy_ = policy;
    resetScrollBars();
    update();
}

void KaTableView::setVerticalScrollBarPolicy(int policy) {
    verticalScrollBarPolicy_ = policy;
    resetScrollBars();
    update();
}

// ---- model binding and sorting -------------------------------------------------

bool KaTableView::ownsIndex_(const KaModelIndex& index) const {
    // A row and an internal pointer mean something only in the model that made them, so stored
    // indexes pass this test before they are matched against the current model.
    return index.isValid() && model_ && index.model == model_.data();
}

// Counts top-level rows only, as the invalid index stands for the root. No model counts as no
// rows, which lets the loops elsewhere run zero times without a test of their own.
int KaTableView::rows_() const {
    KaAbstractItemModel* model = model_.data();
    return model == nullptr ? 0 : clampExtent(model->rowCount(KaModelIndex()));
}

// Held to the header's section limit, so that columns walked here always have a section there; a
// negative count from a model becomes 0.
int KaTableView::columns_() const {
    KaAbstractItemModel* model = model_.data();
    return model == nullptr
               ? 0
               : static_cast<int>(std::clamp(model->columnCount(KaModelIndex()), 0, KaHeaderView::kMaxSections));
}

KaModelIndex KaTableView::firstCell_(int row) const {
    KaAbstractItemModel* model = model_.data();
    if (model == nullptr || row < 0)
        return {};
    return model->index(row, 0, KaModelIndex());
}

// The selection and the current row are painted: whoever moves them (the view's own
// keys, a completer, the program), the view shows where they are now.
void KaTableView::repaintOnSelectionChanges_() {
    KaItemSelectionModel* selection = selectionModel_.data();
    KaObject::connect(selection, &KaItemSelectionModel::selectionChanged, this, [this] { update(); });
    KaObject::connect(selection, &KaItemSelectionModel::currentChanged, this,
                      [this](const KaModelIndex&, const KaModelIndex&) { update(); });
}

void KaTableView::setModel(KaAbstractItemModel* model) {
    // Setting the same model again only refreshes the layout: selection, sort column and open
    // editor are left as they are.
    if (model_.data() == model) {
        updateLayout();
        update();
        return;
    }
    // Has to come before model_ changes, while the editor's index still belongs to the model being
    // left.
    commitAndCloseEditor_(true);
    // The list is moved out and the editor fields cleared before any widget is destroyed, so code
    // that runs during the destruction finds no entry pointing at a dying widget.
    const KaList<IndexWidgetEntry> entries = std::move(indexWidgets_);
    indexWidgets_.clear();
    editor_ = nullptr;
    editingIndex_ = {};
    for (const IndexWidgetEntry& entry : entries) {
        KaWidget* w = entry.widget.data();
        if (w != nullptr && committingEditor_) {
            w->hide();
            w->deleteLater(); // a commit is on the stack: never destroy its editor under it
        } else {
            delete w;
        }
    }
    update();
    // Without this the old model, which may live on, would still trigger onModelReset_ and
    // onDataChanged_ in a view that no longer shows it.
    if (KaAbstractItemModel* old = model_.data())
        KaObject::disconnect(old, this);
    if (dragActive_ && KaDragDrop::instance()->isActive())
        KaDragDrop::instance()->end();
    resetDragTracking_();
    rowResizing_ = false;
    hoverIndex_ = {};
    model_ = model;
    // This view has not sorted the new model, so no column may carry an arrow until a header click
    // or the old column number would describe someone else's order.
    sortColumn_ = -1;
    sortOrder_ = AscendingOrder;
    if (KaHeaderView* h = header_.data()) {
        h->setModel(model);
        h->update();
        h->setSortIndicator(-1, sortOrder_);
    }
    // The selection model is kept from one model to the next and only pointed at the new one. Its
    // signals are therefore connected once, when it is created; connecting on each call would
    // repaint several times per change.
    if (selectionModel_) {
        selectionModel_->setModel(model);
    } else {
        selectionModel_ = new KaItemSelectionModel(model, this);
        repaintOnSelectionChanges_();
    }
    if (model != nullptr) {
        KaObject::connect(model, &KaAbstractItemModel::modelReset, this, [this] { onModelReset_(); });
        KaObject::connect(model, &KaAbstractItemModel::dataChanged, this,
                          [this](const KaModelIndex&, const KaModelIndex&) { onDataChanged_(); });
    }
    resetScrollBars();
    updateHeaderSortIndicator_();
    update();
}

void KaTableView::onSectionClicked_(int section) {
    if (!sortingEnabled_)
        return;
    // A first click on column 2 sorts ascending, a second descending, a third ascending again; a
    // click on another column starts over with ascending.
    const KaSortOrder order =
        (section == sortColumn_ && !kaIsDescending(sortOrder_)) ? DescendingOrder : AscendingOrder;
    KaAbstractItemModel* model = model_.data();
    if (section < 0 || model == nullptr || section >= columns_())
        return;
    // Stored before the sort, because a model that announces modelReset from sort() brings
    // onModelReset_ in during the call, and that draws the arrow from these two fields.
    sortColumn_ = section;
    sortOrder_ = order;
    updateHeaderSortIndicator_();
    const std::uint64_t serial = this->serial();
    model->sort(section, order);
    // Handlers run by the sort may have destroyed this view. The serial was read beforehand, as no
    // member may be touched until isLive has confirmed the object.
    if (!isLive(this, serial))
        return;
    resetScrollBars();
    updateIndexWidgetsGeometry();
    update();
}

void KaTableView::updateHeaderSortIndicator_() {
    KaHeaderView* h = header_.data();
    if (h == nullptr)
        return;
    h->setSortIndicatorShown(sortingEnabled_);
    // While the indicator is hidden the header is told -1, yet sortColumn_ itself is not changed.
    h->setSortIndicator(h->isSortIndicatorShown() ? sortColumn_ : -1, sortOrder_);
}

// The changed range is ignored: the whole view repaints, and an open editor is placed again over
// its cell.
void KaTableView::onDataChanged_() {
    if (editingIndex_.isValid())
        updateEditorGeometryForIndex_(editingIndex_);
    update();
}

// The exact column wins. If pointer p was wanted in column 3 but now turns up only in column 1,
// the result is that column 1 cell; if p is nowhere, the index is invalid and the caller treats
// the item as gone.
KaModelIndex KaTableView::PointerLookup_::find(void* pointer, int column) const {
    if (pointer == nullptr)
        return {};
    const auto inColumn = firstInColumn.find({pointer, column});
    if (inColumn != firstInColumn.end())
        return inColumn->second;
    const auto any = firstCell.find(pointer);
    return any != firstCell.end() ? any->second : KaModelIndex();
}

// Finds many old cells in one go, where findIndexForInternalPointer would walk the table once for
// each. Old pointers are only compared with those of fresh indexes and never followed, since their
// items may have been destroyed by the reset.
KaTableView::PointerLookup_ KaTableView::buildPointerLookup_() const {
    PointerLookup_ lookup;
    KaAbstractItemModel* model = model_.data();
    if (model == nullptr)
        return lookup;
    // Only the cells that something refers to are wanted: the current cell, the
    // selection, the anchor, the index widgets and the editor.
    std::unordered_set<std::pair<void*, int>, PointerLookup_::PairHash> wanted;
    auto want = [&](const KaModelIndex& index, int column) {
        if (ownsIndex_(index) && index.internalPointer != nullptr) {
            wanted.emplace(index.internalPointer, column);
        }
    };
    if (KaItemSelectionModel* selection = selectionModel_.data()) {
        want(selection->currentIndex(), selection->currentIndex().column);
        // Anchor and selection are looked up in column 0 whatever column they had, matching how
        // remapAfterReset_ asks for them; the current cell, widgets and editor keep their own
        // column.
        want(selection->anchorIndex(), 0);
        for (const KaModelIndex& index : selection->selectedIndexes())
            want(index, 0);
    }
    for (const IndexWidgetEntry& entry : indexWidgets_)
        want(entry.index, entry.index.column);
    want(editingIndex_, editingIndex_.column);
    if (wanted.empty())
        return lookup;
    const int rows = rows_();
    const int columns = columns_();
    // Each wanted cell's first match in its own column: only the wanted columns are read,
    // each down to the row where its last wanted cell turns up.
    std::map<int, std::unordered_set<void*>> wantedByColumn;
    for (const auto& [pointer, column] : wanted)
        wantedByColumn[column].insert(pointer);
    std::unordered_set<void*> unmatched;
    for (auto& [column, open] : wantedByColumn) {
        // A column that no longer exists skips the loop, and its pointers go straight to the
        // fallback. Since erase succeeds once per pointer, the topmost match is kept: p in rows 2
        // and 7 gives row 2.
        for (int r = 0; r < rows && !open.empty() && column >= 0 && column < columns; ++r) {
            const KaModelIndex index = model->index(r, column, KaModelIndex());
            if (index.isValid() && open.erase(index.internalPointer) != 0)
                lookup.firstInColumn.emplace(std::make_pair(index.internalPointer, column), index);
        }
        unmatched.insert(open.begin(), open.end());
    }
    // A cell missing from its column falls back to its item's first cell, row by row.
    for (int r = 0; r < rows && !unmatched.empty(); ++r) {
        // The scan goes left to right within a row, so the cell recorded is the item's first in
        // reading order. A pointer leaves the open set once recorded, and the outer loop ends when
        // none remain.
        for (int c = 0; c < columns; ++c) {
            const KaModelIndex index = model->index(r, c, KaModelIndex());
            if (index.isValid() && unmatched.count(index.internalPointer) != 0 &&
                lookup.firstCell.emplace(index.internalPointer, index).second)
                unmatched.erase(index.internalPointer);
        }
    }
    return lookup;
}

KaModelIndex KaTableView::findIndexForInternalPointer(void* pointer, int columnHint) const {
    KaAbstractItemModel* model = model_.data();
    if (pointer == nullptr || model == nullptr)
        return {};
    const int rows = rows_();
    const int columns = columns_();
    // The hinted column is searched first because several cells of a row may share one pointer,
    // and the caller wants the one in its own column. A hint outside the columns, such as -1, goes
    // straight to the full scan.
    if (columnHint >= 0 && columnHint < columns) {
        for (int r = 0; r < rows; ++r) {
            const KaModelIndex index = model->index(r, columnHint, KaModelIndex());
            if (index.isValid() && index.internalPointer == pointer)
                return index;
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const KaModelIndex index = model->index(r, c, KaModelIndex());
            if (index.isValid() && index.internalPointer == pointer)
                return index;
        }
    }
    return {};
}

void KaTableView::onModelReset_() {
    const std::uint64_t serial = this->serial();
    // The old cells may now hold other rows or destroyed items: an editor open
    // outside a commit is closed without writing (its edits were written as made).
    if (!committingEditor_ && editor_)
        detachEditor_();
    // The drag is ended while dragActive_ still tells that it is this view's; resetDragTracking_
    // clears that flag next.
    if (dragActive_ && KaDragDrop::instance()->isActive())
        KaDragDrop::instance()->end();
    resetDragTracking_();
    rowResizing_ = false;
    hoverIndex_ = {};
    KaAbstractItemModel* model = model_.data();
    // A reset may leave fewer columns: sorted by column 4 with three columns left, the arrow is
    // dropped. Otherwise the sort column survives, as the reset may come from that very sort.
    if (model == nullptr || sortColumn_ >= columns_())
        sortColumn_ = -1;
    updateHeaderSortIndicator_();
    // The lookup is complete before remapping starts, because it gathers its wanted cells from the
    // old current index, selection and widgets that remapping overwrites.
    remapAfterReset_(buildPointerLookup_());
    if (!isLive(this, serial))
        return;
    resetScrollBars();
    updateIndexWidgetsGeometry();
    update();
}

void KaTableView::remapAfterReset_(const PointerLookup_& lookup) {
    KaAbstractItemModel* model = model_.data();
    KaItemSelectionModel* selection = selectionModel_.data();
    const std::uint64_t serial = this->serial();
    if (model != nullptr && selection != nullptr) {
        const KaModelIndex current = selection->currentIndex();
        // An item that is gone gives an invalid index, which clears the current cell instead of
        // leaving it on whatever row took its place.
        if (ownsIndex_(current))
            selection->setCurrentIndex(lookup.find(current.internalPointer, current.column), false, false);
        if (!isLive(this, serial))
            return;
        if (!selection->selectedIndexes().empty()) {
            KaList<KaModelIndex> rebuilt;
            for (const KaModelIndex& old : KaList<KaModelIndex>(selection->selectedIndexes())) {
                if (!ownsIndex_(old))
                    continue;
                const KaModelIndex found = lookup.find(old.internalPointer, 0);
                if (found.isValid())
                    rebuilt.push_back(found);
            }
            selection->setSelectedIndexes(rebuilt);
            // Selection changes are signalled to outside code too, so the view is checked again
            // after each one before its members are used.
            if (!isLive(this, serial))
                return;
        }
        // Kept only when its item is still there, with or without a selection.
        const KaModelIndex anchor = selection->anchorIndex();
        selection->setAnchorIndex(ownsIndex_(anchor) ? lookup.find(anchor.internalPointer, 0) : KaModelIndex());
    }
    if (model != nullptr) {
        KaList<IndexWidgetEntry> kept;
        for (IndexWidgetEntry& entry : indexWidgets_) {
            KaWidget* w = entry.widget.data();
            if (w == nullptr)
                continue;
            const KaModelIndex found =
                ownsIndex_(entry.index) ? lookup.find(entry.index.internalPointer, entry.index.column) : KaModelIndex();
            if (found.isValid()) {
                // The widget follows its item: one set on row 1 whose item was sorted to row 6 is
                // now listed for row 6, and the geometry pass after remapping moves it there.
                entry.index = found;
                kept.push_back(entry);
            } else if (w == editor_.data()) {
                // Handled below: the editor is never destroyed during its commit.
                kept.push_back(entry);
            } else {
                w->hide();
                w->deleteLater();
            }
        }
        indexWidgets_ = std::move(kept);
    } else {
        for (const IndexWidgetEntry& entry : indexWidgets_)
            if (KaWidget* w = entry.widget.data())
                w->hide();
    }
    // An editor gets this far in a reset only while its commit is running, because onModelReset_
    // has detached it otherwise. It moves along with its item, or leaves the view when the item is
    // gone.
    if (editor_ && ownsIndex_(editingIndex_)) {
        const KaModelIndex found = lookup.find(editingIndex_.internalPointer, editingIndex_.column);
        if (found.isValid()) {
            editingIndex_ = found;
            updateEditorGeometryForIndex_(found);
        } else {
            detachEditor_();
        }
    } else if (editor_) {
        detachEditor_();
    }
}

// The editor lost its cell while a commit runs: it leaves the view at once and is
// destroyed on a later turn, after the commit has returned.
void KaTableView::detachEditor_() {
    KaWidget* w = editor_.data();
    // The entry is removed first, so that later geometry passes no longer place a widget that is
    // waiting to be destroyed. The loop stops after the erase, which shifts the entries behind it.
    for (std::size_t i = 0; i < indexWidgets_.size(); ++i) {
        if (indexWidgets_[i].widget.data() == w) {
            indexWidgets_.erase(indexWidgets_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    editor_ = nullptr;
    editingIndex_ = {};
    if (w != nullptr) {
        w->hide();
        w->deleteLater();
    }
}

// Clears only this view's own record of a press or drag. Callers that must end the running drag do
// so first, since they need dragActive_ to decide.
void KaTableView::resetDragTracking_() {
    dragArmed_ = false;
    dragActive_ = false;
    pressedIndex_ = {};
    dragSourceIndex_ = {};
    dropTargetIndex_ = {};
}
