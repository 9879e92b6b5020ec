/*
 * Turns mouse, wheel and key events into selection changes, scrolling, drag tracking and the
 * view's signals. A left press selects a row and arms a drag, later moves start it and follow the
 * row under the cursor, and the release, a new press or disabling the view clears that state. Keys
 * are mapped to a target row first, and the modifiers then decide how the selection, the anchor
 * and the current index follow. Handlers run in the middle of these methods and may end the view,
 * so the serial is taken beforehand and isLive is asked before members are used again.
 */
#include "gui/platform/KaDragDrop.h"
#include "gui/views/KaItemViewSupport.h"
#include "gui/views/KaListView.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <cstdlib>

using namespace ka::views;

namespace {

// Compared with the horizontal plus the vertical distance from the press, not with a straight
// line.
constexpr int kDragDistance = 6;

// The far edges are exclusive: a width of 100 accepts x from 0 to 99.
bool insideWidget(const KaWidget* widget, int x, int y) {
    return x >= 0 && y >= 0 && x < widget->width && y < widget->height;
}

} // namespace

// Leaves the drag label alone, so a caller that may have a drag running has to deal with the label
// itself. The press position may keep its old values because it is read only while dragArmed_ is
// set.
void KaListView::resetDragTracking_() {
    dropRow_ = -1;
    pressedIndex_ = {};
    dragSourceIndex_ = {};
    dropTargetIndex_ = {};
    dragArmed_ = false;
    dragActive_ = false;
}

// The label object is shared through instance(), so it is ended only when it is showing.
void KaListView::endDragLabel_() {
    KaDragDrop* label = KaDragDrop::instance();
    if (label->isActive())
        label->end();
}

// Replaces the selection by the rows between the row and the anchor (added to the
// old selection with extend), then emits selectionChanged once.
void KaListView::selectRange_(int row, int anchorRow, bool extend) {
    KaItemSelectionModel* selection = selectionModel_.data();
    const int n = rowCount_();
    // Both ends are clamped to existing rows, so a stale anchor does no harm: row 4 with anchor 12
    // in a list of 10 rows gives 4 to 9. With no rows the upper end is -1 and the loop does not
    // run.
    const int from = std::max(0, std::min(row, anchorRow));
    const int to = std::min(std::max(row, anchorRow), n - 1);
    KaList<KaModelIndex> list;
    if (extend)
        list = selection->selectedIndexes();
    for (int r = from; r <= to; ++r) {
        const KaModelIndex index = rowIndex_(r);
        // With extend, rows already selected came in with the old list, and adding them again
        // would make duplicates.
        if (index.isValid() && !(extend && selection->isSelected(index)))
            list.push_back(index);
    }
    selection->setSelectedIndexes(list);
}

// The anchor of a range: the stored anchor, else the current row, else the given
// index, which then becomes the anchor.
int KaListView::anchorRowFor_(const KaModelIndex& index, int row) {
    KaItemSelectionModel* selection = selectionModel_.data();
    if (ownsIndex_(selection->anchorIndex()))
        return selection->anchorIndex().row;
    if (ownsIndex_(selection->currentIndex()))
        return selection->currentIndex().row;
    // Only the anchor: the current index moves after the selection, so selectionChanged comes first.
    selection->setAnchorIndex(index);
    // Row and anchor are now the same, so the range is this one row.
    return row;
}

// Shift selects a range from the anchor, Ctrl toggles the one row, and a plain press goes through
// setCurrentIndex alone. Shift together with Ctrl adds the range to the old selection.
void KaListView::handleLeftPress_(MouseEvent* event, const KaModelIndex& index, int row) {
    KaItemSelectionModel* selection = selectionModel_.data();
    if (event->shift) {
        const std::uint64_t serial = this->serial();
        selectRange_(row, anchorRowFor_(index, row), event->ctrl);
        // selectRange_ emits selectionChanged, and the raw selection pointer must not be used once
        // a handler has ended the view.
        if (!isLive(this, serial))
            return;
        selection->setCurrentIndex(index, false, false);
    } else if (event->ctrl) {
        selection->select(index, !selection->isSelected(index));
        selection->setCurrentIndex(index, false, true);
    } else {
        selection->setCurrentIndex(index, true, true);
    }
}

void KaListView::mousePressEvent(MouseEvent* event) {
    if (event == nullptr || !insideWidget(this, event->x, event->y))
        return;
    // A drag can still be active here if its release never reached the view. The label has to go
    // before the reset, which clears the flag tested here.
    if (dragActive_)
        endDragLabel_();
    resetDragTracking_();
    const std::uint64_t serial = this->serial();
    // Children get the press first; one that takes it ends the handling here, so no row beneath it
    // is selected.
    if (deliverToChildUnderCursor(this, event)) {
        if (isLive(this, serial))
            event->setAccepted(true);
        return;
    }
    // The delivery may have run handlers even when no child took the press.
    if (!isLive(this, serial) || !model_ || !selectionModel_)
        return;
    const int row = rowAt(event->x, event->y);
    const KaModelIndex index = rowIndex_(row);
    if (row < 0 || !index.isValid())
        return;
    KaItemSelectionModel* selection = selectionModel_.data();
    // A press on a selected row makes the same call that follows a range selection, so a menu can
    // serve the whole selection. On an unselected row it acts like a plain left press.
    if (event->button == 2) {
        if (selection->isSelected(index))
            selection->setCurrentIndex(index, false, false);
        else
            selection->setCurrentIndex(index, true, true);
        if (!isLive(this, serial))
            return;
        ensureRowVisible(row);
        update();
        contextMenuRequested(index, event->x, event->y);
        event->setAccepted(true);
        return;
    }
    if (event->button != 1)
        return;
    handleLeftPress_(event, index, row);
    if (!isLive(this, serial))
        return;
    ensureRowVisible(row);
    // Armed only after the selection handlers have run, but before clicked is emitted: a reset
    // caused by a clicked handler then stays in force instead of being overwritten.
    dragArmed_ = dragEnabled_;
    dragActive_ = false;
    pressX_ = event->x;
    pressY_ = event->y;
    dropRow_ = -1;
    pressedIndex_ = index;
    dragSourceIndex_ = {};
    dropTargetIndex_ = {};
    // Emitted on the press; the release emits no click.
    clicked(index);
    if (!isLive(this, serial))
        return;
    event->setAccepted(true);
    update();
}

void KaListView::mouseDoubleClickEvent(MouseEvent* event) {
    if (event == nullptr || event->button != MouseEvent::LeftButton || !insideWidget(this, event->x, event->y) ||
        !model_ || !selectionModel_)
        return;
    const int row = rowAt(event->x, event->y);
    const KaModelIndex index = rowIndex_(row);
    if (row < 0 || !index.isValid())
        return;
    const std::uint64_t serial = this->serial();
    selectionModel_->setCurrentIndex(index, true, true);
    if (!isLive(this, serial))
        return;
    ensureRowVisible(row);
    doubleClicked(index);
    if (!isLive(this, serial))
        return;
    // The same signal that Return emits in keyPressEvent, here always after doubleClicked.
    activated(index);
    if (!isLive(this, serial))
        return;
    event->setAccepted(true);
    update();
}

void KaListView::mouseMoveEvent(MouseEvent* event) {
    const std::uint64_t serial = this->serial();
    if (isVisibleInHierarchy())
        KaWidget::mouseMoveEvent(event);
    if (event == nullptr || !isLive(this, serial))
        return;
    const int row = rowAt(event->x, event->y);
    // Repaints only when the cursor reaches another row, not on each move.
    if (row != hoverRow_) {
        hoverRow_ = row;
        update();
    }
    KaString tip;
    // From the press until the release the tip stays empty, so it does not get in the way of a
    // drag.
    if (!dragArmed_ && !dragActive_) {
        const KaModelIndex index = rowIndex_(row);
        if (index.isValid())
            tip = model_->data(index, ToolTipRole).toString();
    }
    setToolTips(tip);
    if (!isLive(this, serial))
        return;
    updateDragTracking_(event);
}

// Runs on each move but does nothing until a press has armed it and the pressed index still
// belongs to the view. The move that crosses the distance starts the drag and then goes on as an
// ordinary drag move, so dragStarted is followed by dragMoved for the same event.
void KaListView::updateDragTracking_(MouseEvent* event) {
    if (!dragEnabled_ || !dragArmed_ || !ownsIndex_(pressedIndex_))
        return;
    const std::uint64_t serial = this->serial();
    if (!dragActive_) {
        // Widened before subtracting, so extreme coordinates cannot overflow. A press at (10, 10)
        // moved to (13, 12) gives 3 + 2 = 5 and waits; (13, 13) gives 6 and starts the drag.
        const long long distance = std::llabs(static_cast<long long>(event->x) - pressX_) +
                                   std::llabs(static_cast<long long>(event->y) - pressY_);
        if (distance < kDragDistance)
            return;
        dragSourceIndex_ = pressedIndex_;
        // Set before dragStarted is emitted, so that a handler that cancels the drag clears it and
        // the test after the signal notices.
        dragActive_ = true;
        KaString text = model_->data(dragSourceIndex_, DisplayRole).toString();
        if (text.empty())
            text = "Item";
        // Without a valid handle the drag goes on with its signals but shows no label.
        if (nativeHandle.isValid())
            KaDragDrop::instance()->begin(nativeHandle, text, getFont(), kaSaturateToInt(event->x + absoluteX),
                                          kaSaturateToInt(event->y + absoluteY), true, true);
        dragStarted(dragSourceIndex_);
        if (!isLive(this, serial) || !dragActive_)
            return;
    }
    KaDragDrop* label = KaDragDrop::instance();
    // The shared label may be showing for another handle, and then this view must not move it.
    if (label->isActive() && label->handle() == nativeHandle)
        label->updatePosition(kaSaturateToInt(event->x + absoluteX), kaSaturateToInt(event->y + absoluteY));
    dragMoved(dragSourceIndex_, event->x, event->y);
    if (!isLive(this, serial) || !dragActive_)
        return;
    if (acceptDrops_ && showDropIndicator_) {
        const int t = rowAt(event->x, event->y);
        const KaModelIndex target = rowIndex_(t);
        // Moves within one row change nothing and cost no repaint.
        if (t != dropRow_ || !(target == dropTargetIndex_)) {
            dropRow_ = t;
            dropTargetIndex_ = target;
            update();
        }
    }
    event->setAccepted(true);
}

// A press or a drag under way when the view was disabled ends with nothing dropped.
void KaListView::disabledInHierarchy_() {
    // The label goes first because the reset clears the flag that tells whether there is one.
    if (dragActive_)
        endDragLabel_();
    resetDragTracking_();
    update();
}

void KaListView::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    // Copied before the reset empties these fields. The reset itself comes before dragDropped, so
    // handlers find the view idle again.
    const KaModelIndex source = dragSourceIndex_;
    const KaModelIndex target = dropTargetIndex_;
    const bool wasActive = dragActive_;
    resetDragTracking_();
    // A press that never became a drag ends here, with its arming cleared and the event not
    // accepted.
    if (!wasActive)
        return;
    endDragLabel_();
    const std::uint64_t serial = this->serial();
    if (acceptDrops_) {
        dragDropped(source, target);
        if (!isLive(this, serial))
            return;
    }
    update();
    event->setAccepted(true);
}

// Gives the row a key leads to, or -1 for a key it does not handle, which the caller then leaves
// unaccepted. Needs at least one row, since the results are clamped to rows - 1.
int KaListView::navigationTarget_(int key, int current, int rows) const {
    int columns = 1;
    if (viewMode_ == 1) {
        const int vw = contentViewportRect({0, 0, width, height}).width;
        const long long px = static_cast<long long>(cellWidth_()) + spacing_;
        // In view mode 1 Up and Down move by a whole line of cells. With 4 columns and 10 rows,
        // Down from 7 gives min(11, 9) = 9 and Up gives 3. Without a usable width or cell pitch it
        // falls back to one column.
        columns = (vw > 0 && px > 0) ? columnsForWidth_(vw) : 1;
    }
    switch (key) {
    case kKeyHome:
        return 0;
    case kKeyEnd:
        return rows - 1;
    case kKeyUp:
        return std::max(current - columns, 0);
    case kKeyDown:
        return std::min(current + columns, rows - 1);
    case kKeyLeft:
        // Outside view mode 1 the sideways keys have no target and remain free for others.
        return viewMode_ == 1 ? std::max(current - 1, 0) : -1;
    case kKeyRight:
        return viewMode_ == 1 ? std::min(current + 1, rows - 1) : -1;
    case kKeyPageUp:
    case kKeyPageDown:
        return pageTarget_(current, rows, key == kKeyPageDown, columns);
    default:
        return -1;
    }
}

// A page is the viewport's height: downwards the last row whose bottom lies within a page
// below the current row's bottom, upwards the first row whose top lies within a page above
// the current row's top, so that a page down and a page up come back to the same row; at
// least one row on while there is one.
int KaListView::pageTarget_(int current, int rows, bool down, int columns) const {
    const long long page = std::max<long long>(1, static_cast<long long>(height) - 2LL * contentMargin_);
    const auto onward = [&](long long step) {
        const long long target = down ? static_cast<long long>(current) + step : static_cast<long long>(current) - step;
        return static_cast<int>(std::clamp<long long>(target, 0, rows - 1));
    };
    if (viewMode_ == 1) {
        const long long pitch = static_cast<long long>(cellHeight_()) + spacing_;
        // The last line needs no spacing after it, hence the added spacing_. With cells of 45,
        // spacing 5 and a page of 195, (195 + 5) / 50 gives 4 lines; 195 / 50 would give only 3.
        const long long lines = pitch > 0 ? std::max<long long>(1, (page + spacing_) / pitch) : 1;
        return onward(lines * std::max(1, columns));
    }
    // Has to run before the metrics are read below.
    ensureRowMetrics_();
    if (uniformRowHeights_ || !metricsUsable_(rows))
        return onward(std::max<long long>(1, page / std::max(1, rowHeight_)));
    const long long top = metricsRowTop_(current);
    if (down) {
        // With row heights 40, 20, 60 and 50 and a page of 100, row 0 gives a limit of 140. That
        // falls in row 3, whose bottom at 170 is too low, so the target is row 2.
        const long long limit = top + metricsRowHeight_(current) + page;
        int row = metricsRowAt_(std::min(limit, contentHeight_ - 1));
        if (metricsRowTop_(row) + metricsRowHeight_(row) > limit)
            --row;
        // The lower bound moves on by one row even when the next one is taller than a page, and
        // stays put on the last row.
        return std::clamp(row, std::min(current + 1, rows - 1), rows - 1);
    }
    const long long limit = top - page;
    if (limit <= 0)
        return 0;
    // With the same heights, row 3 has its top at 120 and the limit is 20. Row 0 starts above
    // that, so the target is row 1.
    int row = metricsRowAt_(limit);
    if (metricsRowTop_(row) < limit)
        ++row;
    return std::clamp(row, 0, std::max(current - 1, 0));
}

// The row that keys start from: -1 for an empty list, and row 0 when there is no usable current
// index.
int KaListView::keyRow() const {
    const int n = rowCount_();
    if (n == 0)
        return -1;
    const KaItemSelectionModel* selection = selectionModel_.data();
    const KaModelIndex current = selection != nullptr ? selection->currentIndex() : KaModelIndex();
    return ownsIndex_(current) && current.row < n ? current.row : 0;
}

void KaListView::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || event->isAccepted() || !model_ || !selectionModel_ || !getFocus())
        return;
    const int n = rowCount_();
    if (n == 0)
        return;
    KaItemSelectionModel* selection = selectionModel_.data();
    const std::uint64_t serial = this->serial();
    const int d = keyRow();
    if (event->ctrl && isSelectAllKey(event->key)) {
        KaList<KaModelIndex> all;
        all.reserve(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r) {
            const KaModelIndex index = rowIndex_(r);
            if (index.isValid())
                all.push_back(index);
        }
        selection->setSelectedIndexes(all);
        if (!isLive(this, serial))
            return;
        // Select all keeps an existing current index and sets row 0 only when there is none.
        if (!selection->currentIndex().isValid() && rowIndex_(0).isValid())
            selection->setCurrentIndex(rowIndex_(0), false, true);
        if (!isLive(this, serial))
            return;
        ensureRowVisible(selection->currentIndex().isValid() ? selection->currentIndex().row : 0);
        update();
        event->setAccepted(true);
        return;
    }
    if (event->key == kKeyReturn || event->key == kKeyEnter) {
        if (selection->currentIndex().isValid()) {
            // Accepted before the signal, because nothing may touch the view after an activated
            // handler has run.
            event->setAccepted(true);
            // A held Return activates the row once.
            if (!event->autoRepeat)
                activated(selection->currentIndex());
        }
        return;
    }
    if (isCtrlPageKey(event->key, event->ctrl))
        return;
    const int targetRow = navigationTarget_(event->key, d, n);
    const KaModelIndex target = rowIndex_(targetRow);
    if (targetRow < 0 || !target.isValid())
        return;
    if (event->shift) {
        // Unlike anchorRowFor_, this stores the current index as the anchor. Shift+Down from row 3
        // without an anchor selects 3 to 4 and remembers 3 for the next range.
        int anchorRow = targetRow;
        if (ownsIndex_(selection->anchorIndex())) {
            anchorRow = selection->anchorIndex().row;
        } else if (selection->currentIndex().isValid()) {
            selection->setAnchorIndex(selection->currentIndex());
            anchorRow = selection->currentIndex().row;
        } else {
            selection->setAnchorIndex(target);
        }
        selectRange_(targetRow, anchorRow, event->ctrl);
        if (!isLive(this, serial))
            return;
        selection->setCurrentIndex(target, false, false);
    } else if (event->ctrl) {
        selection->setCurrentIndex(target, false, false);
    } else {
        selection->setCurrentIndex(target, true, true);
    }
    if (!isLive(this, serial))
        return;
    ensureRowVisible(targetRow);
    update();
    event->setAccepted(true);
}

void KaListView::wheelEvent(WheelEvent* event) {
    KaScrollBar* bar = verticalScrollBar_.data();
    if (event == nullptr || !insideWidget(this, event->x, event->y) || bar == nullptr || event->horizontal() ||
        event->delta == 0) {
        KaWidget::wheelEvent(event);
        return;
    }
    const long long steps = wheelSteps(event->delta);
    long long line = viewMode_ == 1 ? static_cast<long long>(cellHeight_()) + spacing_ : rowHeight_;
    if (line <= 0)
        line = 1;
    // A tenth of a page, but at least one line: a page step of 400 with lines of 24 scrolls by 40,
    // a page step of 150 by 24.
    const long long step = std::max<long long>(bar->pageStep() / 10, line);
    const int before = bar->value();
    bar->setValue(kaSaturateToInt(static_cast<long long>(before) - steps * step));
    // At the end of the range the value does not move and the event stays unaccepted.
    if (bar->value() != before)
        event->setAccepted(true);
}
