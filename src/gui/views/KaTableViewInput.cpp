/*
 * Turns mouse and key events into selection, editing, row resizing and drags. A press is tested in
 * a fixed order (outside, child widget, header band, resize handle, cell) and leaves state in
 * members that decide what later moves and the release do. Keys work out a target cell and then
 * change the selection by the same helpers as the mouse. A row is selected through its first cell,
 * while the current index keeps the actual column. Selection changes, signals and commits can run
 * handlers that delete the view, so the serial is taken first and isLive is asked before going on.
 */
#include "gui/platform/KaDragDrop.h"
#include "gui/views/KaItemViewSupport.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

#include <algorithm>
#include <cstdlib>

using namespace ka::views;

namespace {

// Compared with the horizontal plus the vertical distance, and it must be exceeded: a move of 3
// and 2 makes 5 and starts nothing, while 3 and 3 makes 6 and starts the drag.
constexpr int kDragThreshold = 5;

} // namespace

// An invalid index clears the selection. The current index and the anchor are left to the caller,
// which must also make sure that selectionModel_ is set.
void KaTableView::replaceSelection_(const KaModelIndex& first) {
    KaList<KaModelIndex> list;
    if (first.isValid())
        list.push_back(first);
    selectionModel_->setSelectedIndexes(list);
}

// Rows between the row and the anchor, added to the old selection with extend;
// the anchor is taken from the stored one, else the current row.
void KaTableView::selectRowRange_(int row, bool extend) {
    KaItemSelectionModel* selection = selectionModel_.data();
    int anchorRow = row;
    if (ownsIndex_(selection->anchorIndex())) {
        anchorRow = selection->anchorIndex().row;
    } else if (ownsIndex_(selection->currentIndex())) {
        anchorRow = selection->currentIndex().row;
        // Stored so that later Shift steps measure from the same row: with the current row at 4,
        // Shift on row 7 selects 4 to 7, and Shift on row 2 afterwards selects 2 to 4.
        selection->setAnchorIndex(firstCell_(anchorRow));
    } else {
        selection->setAnchorIndex(firstCell_(row));
    }
    const int from = std::max(0, std::min(row, anchorRow));
    // Limited to the rows that exist. With no rows the end is -1 and the loop does not run.
    const int to = std::min(std::max(row, anchorRow), rows_() - 1);
    KaList<KaModelIndex> list;
    if (extend)
        list = selection->selectedIndexes();
    for (int r = from; r <= to; ++r) {
        const KaModelIndex first = firstCell_(r);
        // With extend the list already holds the old selection, so rows selected before are
        // skipped to avoid entering them twice.
        if (first.isValid() && !(extend && selection->isSelected(first)))
            list.push_back(first);
    }
    // The range is handed over in one call, so the selection does not pass through a state for
    // each row.
    selection->setSelectedIndexes(list);
}

// Shift selects a range and leaves the anchor to selectRowRange_; Ctrl toggles one row and a plain
// press replaces the selection, and both make the pressed row the new anchor.
bool KaTableView::handleLeftPress_(MouseEvent* event, const KaModelIndex& index) {
    KaItemSelectionModel* selection = selectionModel_.data();
    const KaModelIndex first = firstCell_(index.row);
    const std::uint64_t serial = this->serial();
    if (event->shift) {
        if (!first.isValid())
            replaceSelection_(first);
        else
            selectRowRange_(index.row, event->ctrl);
        if (!isLive(this, serial))
            return false;
        // The current index is the pressed cell itself, whereas the selection and the anchor use
        // the first cell of the row.
        selection->setCurrentIndex(index, false, false);
    } else if (event->ctrl) {
        if (first.isValid())
            selection->select(first, !selection->isSelected(first));
        else
            replaceSelection_(first);
        if (!isLive(this, serial))
            return false;
        selection->setCurrentIndex(index, false, false);
        selection->setAnchorIndex(first);
    } else {
        replaceSelection_(first);
        if (!isLive(this, serial))
            return false;
        selection->setCurrentIndex(index, false, false);
        selection->setAnchorIndex(first);
    }
    return isLive(this, serial);
}

// Maps the position to a cell by arithmetic and updates the selection. The clicked signal goes out
// here, on the press, and not on the release.
void KaTableView::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const std::uint64_t serial = this->serial();
    // A press outside the widget just ends an open edit; the event stays unaccepted.
    if (event->x < 0 || event->y < 0 || event->x >= width || event->y >= height) {
        commitAndCloseEditor_(true);
        return;
    }
    // Children come first, so a press inside an open editor goes to the editor and does not close
    // it.
    if (deliverToChildUnderCursor(this, event)) {
        if (isLive(this, serial))
            event->setAccepted(true);
        return;
    }
    if (!isLive(this, serial) || !model_ || !selectionModel_)
        return;
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    const long long x = event->x;
    const long long y = event->y;
    if (x < viewport.x || x > static_cast<long long>(viewport.x) + viewport.width || y < viewport.y ||
        y > static_cast<long long>(viewport.y) + viewport.height) {
        commitAndCloseEditor_(true);
        return;
    }
    const int hb = std::max(0, std::min(headerHeight_, viewport.height));
    // A press in the header band that no child took ends here, so it can neither select a row nor
    // close the editor.
    if (y < static_cast<long long>(viewport.y) + hb) {
        event->setAccepted(true);
        return;
    }
    // Tested before the cell lookup, so grabbing a row edge leaves the selection as it is. The
    // drag flags are cleared because the following moves belong to the resize.
    if (event->button == 1 && hitRowResizeHandle_(event->x, event->y)) {
        rowResizing_ = true;
        rowResizeStartY_ = event->y;
        rowResizeStartHeight_ = rowHeight_;
        dragArmed_ = false;
        dragActive_ = false;
        event->setAccepted(true);
        return;
    }
    KaHeaderView* header = header_.data();
    // Guards the division by the row height below.
    if (rowHeight_ <= 0 || header == nullptr)
        return;
    // With the viewport at 0, a header band of 32 and a scroll offset of 60, a press at y 90 gives
    // (90 - 32 + 60) / 26 = 4. The result is checked against the int range before it is narrowed.
    const long long row = (y - (viewport.y + hb) + vOffset_()) / rowHeight_;
    const long long xx = x - viewport.x + hOffset_();
    if (row < 0 || xx < 0 || row > INT32_MAX)
        return;
    const int column = header->sectionAt(clampExtent(xx));
    if (column == -1)
        return;
    const KaModelIndex index = model_->index(static_cast<int>(row), column, KaModelIndex());
    if (!index.isValid())
        return;
    // An edit in another cell is committed before the selection moves. That write may reset the
    // model, so the index found above has to be checked again.
    if (editor_ && !(index == editingIndex_)) {
        commitAndCloseEditor_(true);
        if (!isLive(this, serial) || !ownsIndex_(index))
            return;
    }
    KaItemSelectionModel* selection = selectionModel_.data();
    const KaModelIndex first = firstCell_(index.row);
    if (event->button == 2) {
        // A row that is already selected keeps the whole selection, so a context menu can act on
        // several rows. Another row replaces the selection first.
        if (first.isValid() && selection->isSelected(first)) {
            selection->setCurrentIndex(index, false, false);
        } else {
            replaceSelection_(first);
            if (!isLive(this, serial))
                return;
            selection->setCurrentIndex(index, false, false);
            selection->setAnchorIndex(first);
        }
        if (!isLive(this, serial))
            return;
        ensureIndexVisible(index);
        update();
        // Emitted after selecting and scrolling, so the handler sees the row it is asked about as
        // selected and current.
        contextMenuRequested(index, event->x, event->y);
        if (isLive(this, serial))
            event->setAccepted(true);
        return;
    }
    if (event->button != 1)
        return;
    if (!handleLeftPress_(event, index))
        return;
    ensureIndexVisible(index);
    pressedIndex_ = index;
    // The press only arms the drag; handleDragMove_ starts it once the pointer has gone far enough
    // from pressX_ and pressY_.
    dragArmed_ = dragEnabled_;
    dragActive_ = false;
    pressX_ = event->x;
    pressY_ = event->y;
    // Cleared so that a release without a drag cannot find cells left over from an earlier one.
    dragSourceIndex_ = {};
    dropTargetIndex_ = {};
    clicked(index);
    if (!isLive(this, serial))
        return;
    event->setAccepted(true);
    update();
}

bool KaTableView::handleDragMove_(MouseEvent* event) {
    setToolTips(KaString());
    // The model may have been reset since the press, and a drag must not start from a cell that no
    // longer belongs to it.
    if (!ownsIndex_(pressedIndex_))
        return false;
    const std::uint64_t serial = this->serial();
    if (!dragActive_) {
        // Subtracted in 64 bits so that far apart coordinates cannot overflow.
        const long long distance = std::llabs(static_cast<long long>(event->x) - pressX_) +
                                   std::llabs(static_cast<long long>(event->y) - pressY_);
        if (distance <= kDragThreshold)
            return false;
        // Source and active flag are set before the label and the signal, so a dragStarted handler
        // sees the drag as running.
        dragSourceIndex_ = pressedIndex_;
        dragActive_ = true;
        KaString text = model_->data(dragSourceIndex_, DisplayRole).toString();
        if (text.empty())
            text = "Cell";
        // The event position is relative to the view; adding absoluteX and absoluteY gives the
        // position the label is placed by.
        KaDragDrop::instance()->begin(nativeHandle, text, getFont(), kaSaturateToInt(event->x + absoluteX),
                                      kaSaturateToInt(event->y + absoluteY), true, true);
        dragStarted(dragSourceIndex_);
        // A handler may end the drag without deleting the view, so the flag is asked as well as
        // isLive.
        if (!isLive(this, serial) || !dragActive_)
            return false;
    }
    KaDragDrop* label = KaDragDrop::instance();
    // The label is one shared instance, so it is moved only if it is active and belongs to this
    // native window.
    if (label->isActive() && label->handle() == nativeHandle)
        label->updatePosition(kaSaturateToInt(event->x + absoluteX), kaSaturateToInt(event->y + absoluteY));
    dragMoved(dragSourceIndex_, event->x, event->y);
    if (!isLive(this, serial) || !dragActive_)
        return false;
    if (acceptDrops_ && showDropIndicator_) {
        const KaModelIndex target = indexAt_(event->x, event->y);
        // Repaints when the target cell changes, not on each move inside the same cell.
        if (!(target == dropTargetIndex_)) {
            dropTargetIndex_ = target;
            update();
        }
    }
    return true;
}

void KaTableView::handleHoverMove_(MouseEvent* event) {
    KaHeaderView* header = header_.data();
    if (header != nullptr && header->isVisibleInHierarchy()) {
        // Converts the pointer from the view's coordinates to the header's: y 40 in a view at 100
        // with its header also at 100 stays 40, which is below a header of height 32.
        const long long hx = static_cast<long long>(event->x) + absoluteX - header->absoluteX;
        const long long hy = static_cast<long long>(event->y) + absoluteY - header->absoluteY;
        if (hx >= 0 && hy >= 0 && hx <= header->width && hy <= header->height) {
            setToolTips(KaString());
            return;
        }
    }
    const std::uint64_t serial = this->serial();
    if (KaAbstractItemModel* model = model_.data()) {
        const KaModelIndex hit = indexAt_(event->x, event->y);
        if (!(hit == hoverIndex_)) {
            // Stored before the model is asked for the tool tip, so hoverIndex_ already names the
            // new cell if that call runs other code.
            hoverIndex_ = hit;
            setToolTips(hit.isValid() ? model->data(hit, ToolTipRole).toString() : KaString());
            if (!isLive(this, serial))
                return;
            update();
        }
    } else {
        hoverIndex_ = {};
        setToolTips(KaString());
    }
    if (!isLive(this, serial))
        return;
    // The event is accepted only over a resize handle; an ordinary hover leaves it for others to
    // use.
    if (hitRowResizeHandle_(event->x, event->y)) {
        setCursor(CursorType::SizeNS);
        event->setAccepted(true);
    } else {
        setCursor(CursorType::Arrow);
    }
}

void KaTableView::mouseMoveEvent(MouseEvent* event) {
    const std::uint64_t serial = this->serial();
    KaWidget::mouseMoveEvent(event);
    if (event == nullptr || !isLive(this, serial))
        return;
    if (rowResizing_) {
        // The local height hides the widget's own in this block. A resize begun at y 100 with rows
        // of 26 gives 36 at y 110; at y 90 it would give 16 and is held at 18.
        const int height = static_cast<int>(
            std::max<long long>(18, std::min<long long>(kMaxExtent, static_cast<long long>(event->y) -
                                                                        rowResizeStartY_ + rowResizeStartHeight_)));
        if (height != rowHeight_) {
            rowHeight_ = height;
            // The scroll bars are brought up to date first because the placement of cell widgets
            // reads their offsets.
            resetScrollBars();
            updateIndexWidgetsGeometry();
            update();
        }
        event->setAccepted(true);
        return;
    }
    // From the press on, an armed drag takes all moves, even those below the threshold, so tool
    // tip and cursor do not follow the cells meanwhile.
    if (dragEnabled_ && dragArmed_) {
        if (model_ && handleDragMove_(event) && isLive(this, serial))
            event->setAccepted(true);
        else if (isLive(this, serial) && !model_)
            setToolTips(KaString());
        return;
    }
    handleHoverMove_(event);
}

// A press, a drag or a row resize under way when the table was disabled ends with nothing
// dropped; the row keeps the height it has.
void KaTableView::disabledInHierarchy_() {
    // The label is shared, so it is ended only when this view has a drag of its own running.
    if (dragActive_ && KaDragDrop::instance()->isActive())
        KaDragDrop::instance()->end();
    resetDragTracking_();
    rowResizing_ = false;
    update();
}

void KaTableView::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    // The new height was applied during the moves, so the release just ends the resize. It returns
    // before the drag code, since the two do not run together.
    if (rowResizing_) {
        rowResizing_ = false;
        event->setAccepted(true);
        return;
    }
    // Read before resetDragTracking_, so the signal below can still name both cells when tracking
    // is already over.
    const KaModelIndex source = dragSourceIndex_;
    const KaModelIndex target = dropTargetIndex_;
    const bool wasActive = dragActive_;
    resetDragTracking_();
    // A plain click ends here with the event unaccepted; its selection and signal were dealt with
    // on the press.
    if (!wasActive)
        return;
    if (KaDragDrop::instance()->isActive())
        KaDragDrop::instance()->end();
    const std::uint64_t serial = this->serial();
    if (acceptDrops_) {
        dragDropped(source, target);
        if (!isLive(this, serial))
            return;
    }
    update();
    event->setAccepted(true);
}

// Selects the row, opens the editor if the cell allows it, then emits doubleClicked and activated
// in that order.
void KaTableView::mouseDoubleClickEvent(MouseEvent* event) {
    if (event == nullptr || event->x < 0 || event->y < 0 || event->x >= width || event->y >= height || !model_ ||
        !selectionModel_)
        return;
    const KaModelIndex index = indexAt_(event->x, event->y);
    if (!index.isValid())
        return;
    const std::uint64_t serial = this->serial();
    const KaModelIndex first = firstCell_(index.row);
    replaceSelection_(first);
    if (!isLive(this, serial))
        return;
    selectionModel_->setCurrentIndex(index, false, false);
    selectionModel_->setAnchorIndex(first);
    ensureIndexVisible(index);
    // Opened before the signals, so their handlers find the editor in place. The result is not
    // used: both signals follow even if no editor opened.
    if (isIndexEditable_(index))
        edit(index);
    if (!isLive(this, serial))
        return;
    doubleClicked(index);
    if (!isLive(this, serial))
        return;
    activated(index);
    if (!isLive(this, serial))
        return;
    event->setAccepted(true);
    update();
}

// The whole rows the body shows below the header, at least one.
int KaTableView::rowsPerPage_() const {
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    // The header band is capped at the viewport height, so the body cannot become negative. A
    // viewport of 300 with a header of 32 leaves 268, which is 10 whole rows of 26.
    const int body = viewport.height - std::max(0, std::min(headerHeight_, viewport.height));
    return std::max(1, body / std::max(1, rowHeight_));
}

// An event that a child already accepted is left alone. Paths that do nothing leave the event
// unaccepted, so others can use it.
void KaTableView::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || event->isAccepted())
        return;
    // Escape that the open cell editor left alone closes it; the view takes the focus back.
    if (event->key == kKeyEscape && !event->ctrl && !event->alt && editor_.data() != nullptr) {
        event->setAccepted(true);
        const std::uint64_t serial = this->serial();
        // This writes the value as well, so Escape keeps what was typed.
        commitAndCloseEditor_(true);
        if (isLive(this, serial) && editor_.data() == nullptr)
            requestFocusOwnership_();
        return;
    }
    // Keys count only with the focus on the view itself, so typing in a cell widget does not move
    // the current cell.
    if (!getFocus() || !model_ || !selectionModel_)
        return;
    const int rows = rows_();
    const int columns = columns_();
    if (rows == 0 || columns == 0)
        return;
    KaItemSelectionModel* selection = selectionModel_.data();
    const std::uint64_t serial = this->serial();
    const KaModelIndex current = selection->currentIndex();
    // Without a current cell the steps count from row 0 and column 0, so Down goes to row 1.
    int row = current.isValid() ? current.row : 0;
    int column = current.isValid() ? current.column : 0;
    const bool editKey = event->key == kKeyReturn || event->key == kKeyEnter || event->key == kKeyF2;
    // If no editor opens, the code goes on to the switch, which has no case for these keys, and
    // the event stays unaccepted.
    if (editKey && current.isValid() && !editor_ && isIndexEditable_(current)) {
        if (edit(current)) {
            if (isLive(this, serial))
                event->setAccepted(true);
            return;
        }
        if (!isLive(this, serial))
            return;
    }
    if (event->ctrl && isSelectAllKey(event->key)) {
        KaList<KaModelIndex> all;
        all.reserve(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            const KaModelIndex first = firstCell_(r);
            if (first.isValid())
                all.push_back(first);
        }
        selection->setSelectedIndexes(all);
        if (!isLive(this, serial))
            return;
        const KaModelIndex origin = model_->index(0, 0, KaModelIndex());
        // An existing current cell is kept and scrolled to. The anchor moves to the first cell
        // either way, so a following Shift step selects from the top row.
        const bool hadCurrent = selection->currentIndex().isValid();
        if (!hadCurrent)
            selection->setCurrentIndex(origin, false, false);
        if (!isLive(this, serial))
            return;
        selection->setAnchorIndex(origin);
        ensureIndexVisible(hadCurrent ? selection->currentIndex() : origin);
        update();
        event->setAccepted(true);
        return;
    }
    // Must come before the switch, which does not look at Ctrl and would take these keys as page
    // moves.
    if (isCtrlPageKey(event->key, event->ctrl))
        return;
    switch (event->key) {
    case kKeyHome:
        row = 0;
        break;
    case kKeyPageUp:
        row = std::max(row - rowsPerPage_(), 0);
        break;
    // Steps stop at the edges and do not wrap: with 100 rows and a page of 10, PageDown from row
    // 95 goes to 99.
    case kKeyPageDown:
        row = std::min(row + rowsPerPage_(), rows - 1);
        break;
    case kKeyLeft:
        column = std::max(column - 1, 0);
        break;
    case kKeyUp:
        row = std::max(row - 1, 0);
        break;
    case kKeyRight:
        column = std::min(column + 1, columns - 1);
        break;
    case kKeyDown:
        row = std::min(row + 1, rows - 1);
        break;
    case kKeyEnd:
        row = rows - 1;
        break;
    default:
        return;
    }
    // Left and Right leave the row untouched and Up and Down the column, so a current index beyond
    // the present size is brought back into range here.
    row = std::min(row, rows - 1);
    column = std::min(column, columns - 1);
    const KaModelIndex target = model_->index(row, column, KaModelIndex());
    if (!target.isValid())
        return;
    const KaModelIndex first = firstCell_(row);
    if (event->shift) {
        // The anchor stays put, so reversing direction with Shift shrinks the range again. With
        // Ctrl as well, the range is added to the old selection.
        selectRowRange_(row, event->ctrl);
        if (!isLive(this, serial))
            return;
        selection->setCurrentIndex(target, false, false);
    } else if (event->ctrl) {
        // Neither selection nor anchor changes, so a later Shift step still starts from the old
        // anchor.
        selection->setCurrentIndex(target, false, false);
    } else {
        replaceSelection_(first);
        if (!isLive(this, serial))
            return;
        selection->setCurrentIndex(target, false, false);
        // A plain move makes its row the anchor, the starting point for the next Shift range.
        selection->setAnchorIndex(first);
    }
    if (!isLive(this, serial))
        return;
    ensureIndexVisible(target);
    update();
    event->setAccepted(true);
}
