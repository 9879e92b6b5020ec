/*
 * Lays out, measures and paints the rows of a model, maps points back to rows, and keeps widgets
 * placed over rows in step with scrolling. A change that affects the layout drops the cached row
 * metrics, then sets the scroll bar, then places the index widgets, because each step reads what
 * the one before it settled. The value of the scroll bar is the only scroll offset. Row positions
 * follow one of three schemes (grid, fixed height, measured heights), and rowAt, rowRect_,
 * ensureRowVisible and paintRows each branch on them, so a change to one scheme has to be made in
 * all four.
 */
#include "gui/views/KaListView.h"

#include "gui/platform/KaDragDrop.h"
#include "gui/views/KaItemViewSupport.h"
#include "gui/widgets/KaToolTip.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>

using namespace ka::views;

const char* const KaListView::kDefaultStyleSheet = "\n"
                                                   "            KaListView {\n"
                                                   "                background-color: rgb(255, 255, 255);\n"
                                                   "                border-color: rgb(220, 224, 232);\n"
                                                   "                border-width: 1px;\n"
                                                   "                border-radius: 12px;\n"
                                                   "            }\n"
                                                   "        ";

namespace {

// These limits hold for measured heights only; with uniform rows rowHeight_ is used as it was set.
constexpr int kMinRowHeight = 18;
constexpr int kMaxRowHeight = 10000;
constexpr int kMaxIconColumns = 1024;
constexpr int kDragDistance = 6;
// Caps the checkpoint table at about a million entries; above that row count the stride grows
// instead of the table.
constexpr long long kMaxRowCheckpoints = 1LL << 20;

// A delegate's row height as the list uses it: none falls back to the row height.
int clampedRowHeight(int hint, int rowHeight) {
    // The clamp comes after the fallback, so it binds the row height too: with a row height of 34,
    // a hint of 0 gives 34 and a hint of 5 gives 18, while a row height of 10 with no hint gives
    // 18.
    return std::clamp(hint <= 0 ? rowHeight : hint, kMinRowHeight, kMaxRowHeight);
}

} // namespace

KaListView::KaListView(KaWidget* parent) : KaWidget(parent) {
    initDefaults();
    if (!itemDelegate_)
        itemDelegate_ = new KaStyledItemDelegate(this);
}

KaListView::~KaListView() {
    // A drag label of this view must not outlive it.
    if (dragActive_)
        endDragLabel_();
}

void KaListView::initDefaults() {
    setStyleSheet(kDefaultStyleSheet);
    setFocusPolicy(FocusPolicyEnum::Strong);
    auto* bar = new KaScrollBar(1, this);
    // A provisional size: updateLayout gives the bar its real place and size whenever it shows it.
    bar->resize(14, 180);
    bar->setCursor(CursorType::Hand);
    // Clicking the bar must not take the keyboard focus away from the list.
    bar->setFocusPolicy(FocusPolicyEnum::NoFocus);
    bar->setStyleSheet("KaScrollBar { background-color: rgba(0,0,0,0); border-width: 0px; }");
    verticalScrollBar_ = bar;
    bar->hide();
    // Scrolling changes no row height, so the metrics stay valid. The index widgets are real
    // children, not painted rows, and have to be moved by hand to follow the offset.
    KaObject::connect(bar, &KaScrollBar::valueChanged, this, [this](int) {
        dropRowToolTip_();
        updateIndexWidgetsGeometry();
        update();
    });
}

void KaListView::dropRowToolTip_() {
    // The rows move under a still pointer: the tip of the row that was there belongs to
    // it no more. The next move over the list names the row under the pointer again.
    KaToolTip& tips = KaToolTip::instance_();
    // The tip object is shared, so it is hidden only while it belongs to this view.
    if (tips.target() == this)
        tips.hide_();
    if (!getToolTips().empty())
        setToolTips(KaString());
}

// ---- configuration -------------------------------------------------------------

void KaListView::relayout_() {
    // The order matters: resetScrollBars measures the content, so stale metrics must be dropped
    // first, and the index widgets need the final bar visibility and offset.
    rowMetricsValid_ = false;
    resetScrollBars();
    updateIndexWidgetsGeometry();
    update();
}

void KaListView::setRowHeight(int height) {
    if (rowHeight_ == height)
        return;
    rowHeight_ = height;
    relayout_();
}

void KaListView::setSpacing(int spacing) {
    if (spacing_ == spacing)
        return;
    spacing_ = spacing;
    relayout_();
}

void KaListView::setContentMargin(int margin) {
    if (contentMargin_ == margin)
        return;
    contentMargin_ = margin;
    relayout_();
}

void KaListView::setUniformRowHeights(bool uniform) {
    if (uniformRowHeights_ == uniform)
        return;
    uniformRowHeights_ = uniform;
    relayout_();
}

void KaListView::setItemDelegate(KaStyledItemDelegate* delegate) {
    if (itemDelegate_.data() == delegate)
        return;
    // A delegate without a parent is adopted by the view; one that has a parent stays with it. The
    // previous delegate is not deleted here.
    if (delegate != nullptr && delegate->parent() == nullptr)
        delegate->setParent(this);
    itemDelegate_ = delegate;
    relayout_();
}

void KaListView::setVerticalScrollBarPolicy(int policy) {
    if (verticalScrollBarPolicy_ == policy)
        return;
    verticalScrollBarPolicy_ = policy;
    // The measuring width leaves the bar out of account, so the row metrics survive a policy
    // change. The repaint also places the index widgets again for the new viewport width.
    resetScrollBars();
    update();
}

void KaListView::setViewMode(int mode) {
    if (viewMode_ == mode)
        return;
    viewMode_ = mode;
    relayout_();
}

void KaListView::setIconCellSize(int width, int height) {
    if (iconCellWidth_ == width && iconCellHeight_ == height)
        return;
    iconCellWidth_ = width;
    iconCellHeight_ = height;
    relayout_();
}

void KaListView::setScrollBarWidth(int width) {
    if (scrollBarWidth_ == width)
        return;
    scrollBarWidth_ = width;
    relayout_();
}

void KaListView::setAlternatingRowColors(bool on) {
    if (alternatingRowColors_ == on)
        return;
    alternatingRowColors_ = on;
    update();
}

// ---- model binding -------------------------------------------------------------

bool KaListView::ownsIndex_(const KaModelIndex& index) const {
    // A valid index of another model fails here too, so its row number is never applied to the
    // rows of this one.
    return index.isValid() && model_ && index.model == model_.data();
}

void KaListView::destroyIndexWidgets_() {
    // The entries are moved out before any widget is deleted, so code that runs during a delete
    // finds an empty list and not an entry for a widget being destroyed.
    const KaList<IndexWidgetEntry> entries = std::move(indexWidgets_);
    indexWidgets_.clear();
    for (const IndexWidgetEntry& entry : entries)
        delete entry.widget.data();
}

// The selection and the current row are painted: whoever moves them (the view's own
// keys, a completer, the program), the view shows where they are now.
void KaListView::repaintOnSelectionChanges_() {
    // Called once, when setModel creates the selection model. That object is kept when the model
    // changes, so these connections must not be made a second time.
    KaItemSelectionModel* selection = selectionModel_.data();
    KaObject::connect(selection, &KaItemSelectionModel::selectionChanged, this, [this] { update(); });
    KaObject::connect(selection, &KaItemSelectionModel::currentChanged, this,
                      [this](const KaModelIndex&, const KaModelIndex&) { update(); });
}

void KaListView::setModel(KaAbstractItemModel* model) {
    if (model_.data() == model) {
        // Setting the same model again is a request to measure anew; selection, connections and
        // index widgets are kept.
        rowMetricsValid_ = false;
        updateLayout();
    } else {
        // Index widgets are tied to indexes of the old model, so they go before model_ changes.
        destroyIndexWidgets_();
        // Without this the old model's resets and data changes would still reach the view.
        if (KaAbstractItemModel* old = model_.data())
            KaObject::disconnect(old, this);
        resetDragTracking_();
        model_ = model;
        rowMetricsValid_ = false;
        if (selectionModel_) {
            // The selection model is handed the new model instead of being replaced, so whatever
            // is connected to it stays connected.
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
    }
    resetScrollBars();
    updateIndexWidgetsGeometry();
    update();
}

void KaListView::onModelReset_() {
    // The press and drag refer to rows of the old contents: end them without reporting.
    if (dragActive_)
        endDragLabel_();
    resetDragTracking_();
    destroyIndexWidgets_();
    // The hover mark would otherwise be painted on whichever new row has the old number.
    hoverRow_ = -1;
    // The current and anchor indexes name rows, maybe items, of the old contents: a
    // Return must not activate one of them.
    if (KaItemSelectionModel* selection = selectionModel_.data()) {
        // Clearing the current index notifies connected code, which may destroy the view. The
        // serial is taken beforehand so that isLive can tell, and no member is touched after that.
        const std::uint64_t serial = this->serial();
        selection->setAnchorIndex({});
        if (selection->currentIndex().isValid())
            selection->setCurrentIndex({}, false, false);
        if (!isLive(this, serial))
            return;
    }
    relayout_();
}

void KaListView::onDataChanged_() {
    // A changed value can change a size hint, and the changed range is not looked at, so the whole
    // table is measured again. With uniform rows the flag has no effect. The index widgets are
    // placed by the repaint.
    rowMetricsValid_ = false;
    resetScrollBars();
    update();
}

void KaListView::setIndexWidget(const KaModelIndex& index, KaWidget* widget) {
    // The view takes over the widget in each case, even when it refuses the index, so the caller
    // must not use the pointer after a refusal.
    if (!ownsIndex_(index) || index.column != 0) {
        delete widget; // a widget for a foreign cell would otherwise leak
        return;
    }
    for (std::size_t i = 0; i < indexWidgets_.size(); ++i) {
        if (indexWidgets_[i].index == index) {
            KaWidget* old = indexWidgets_[i].widget.data();
            // The same widget on the same cell must not reach the delete below; it is only placed
            // again.
            if (old == widget && widget != nullptr) {
                updateIndexWidgetsGeometry();
                return;
            }
            // The entry goes before the widget is deleted, so the list does not hold it while its
            // destructor runs.
            indexWidgets_.erase(indexWidgets_.begin() + static_cast<std::ptrdiff_t>(i));
            delete old;
            break;
        }
    }
    if (widget != nullptr) {
        // The widget may already sit on another row. Its old entry is removed, since two entries
        // would move it back and forth between two cells.
        for (std::size_t i = 0; i < indexWidgets_.size(); ++i) {
            if (indexWidgets_[i].widget.data() == widget) {
                indexWidgets_.erase(indexWidgets_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        // As a child of the view the widget uses the view's coordinates and is painted by
        // paintEvent after the rows.
        if (widget->parent() != this)
            widget->setParent(this);
        indexWidgets_.push_back({index, widget});
    }
    updateIndexWidgetsGeometry();
    update();
}

// ---- geometry ------------------------------------------------------------------

int KaListView::rowCount_() const {
    KaAbstractItemModel* model = model_.data();
    if (model == nullptr)
        return 0;
    return clampExtent(model->rowCount(KaModelIndex()));
}

KaModelIndex KaListView::rowIndex_(int row) const {
    KaAbstractItemModel* model = model_.data();
    if (model == nullptr || row < 0)
        return {};
    return model->index(row, 0, KaModelIndex());
}

bool KaListView::scrollBarVisible_() const {
    KaScrollBar* bar = verticalScrollBar_.data();
    return bar != nullptr && bar->getVisible();
}

int KaListView::scrollOffset_() const {
    KaScrollBar* bar = verticalScrollBar_.data();
    return bar != nullptr ? bar->value() : 0;
}

int KaListView::cellWidth_() const {
    // The fields keep what the caller set; the limits apply at each use, so geometry code must go
    // through these two methods and not read the fields.
    return std::clamp(iconCellWidth_, 8, 512);
}
int KaListView::cellHeight_() const {
    return std::clamp(iconCellHeight_, 8, 512);
}

int KaListView::columnsForWidth_(long long width) const {
    // The last column needs no spacing after it, so one spacing is added to the width before
    // dividing. With cells of 72 and spacing 6 the pitch is 78: a width of 462 gives 468 / 78 = 6
    // columns, a width of 461 gives 5. A pitch of zero or less, possible with negative spacing,
    // falls back to one column.
    const long long pitch = static_cast<long long>(cellWidth_()) + spacing_;
    if (width <= 0 || pitch <= 0)
        return 1;
    return static_cast<int>(std::clamp<long long>((width + spacing_) / pitch, 1, kMaxIconColumns));
}

KaRect KaListView::contentViewportRect(const KaRect& rect) const {
    const long long m = contentMargin_;
    // The bar takes width only while it is visible, so the result is right only after updateLayout
    // has settled that. Sizes never go below zero.
    long long w = std::max<long long>(0, static_cast<long long>(rect.width) - 2 * m);
    if (scrollBarVisible_())
        w = std::max<long long>(0, w - scrollBarWidth_);
    const long long h = std::max<long long>(0, static_cast<long long>(rect.height) - 2 * m);
    return {kaSaturateToInt(rect.x + m), kaSaturateToInt(rect.y + m), kaSaturateToInt(w), kaSaturateToInt(h)};
}

int KaListView::iconContentHeightForWidth_(int width) const {
    const int n = rowCount_();
    if (n <= 0)
        return 0;
    const long long px = static_cast<long long>(cellWidth_()) + spacing_;
    const long long py = static_cast<long long>(cellHeight_()) + spacing_;
    if (px <= 0 || py <= 0)
        return 0;
    const long long columns =
        std::clamp<long long>((std::max(width, 0) + static_cast<long long>(spacing_)) / px, 1, kMaxIconColumns);
    // Rounds up, so a partly filled last line counts. Ten rows at a width of 400 (cells of 72,
    // spacing 6) make 5 columns and 2 lines, with a height of 2 * 72 + 6 = 150.
    const long long lines = (n + columns - 1) / columns;
    if (lines == 0)
        return 0;
    return clampExtent(static_cast<long long>(spacing_) * (lines - 1) + cellHeight_() * lines);
}

void KaListView::ensureRowMetrics_() const {
    // Grid cells need no measuring. The emptied table counts as valid until relayout_ drops it
    // when the mode changes back.
    if (viewMode_ == 1) {
        rowCheckpoints_.clear();
        metricsRows_ = 0;
        contentHeight_ = 0;
        rowMetricsValid_ = true;
        return;
    }
    if (uniformRowHeights_ || rowMetricsValid_)
        return;
    KaAbstractItemModel* model = model_.data();
    KaStyledItemDelegate* delegate = itemDelegate_.data();
    // The table is emptied and marked valid before measuring. A size hint that asks the view for
    // geometry then finds no usable metrics and cannot start the measuring again.
    rowCheckpoints_.clear();
    metricsRows_ = 0;
    contentHeight_ = 0;
    rowMetricsValid_ = true;
    if (model == nullptr || delegate == nullptr)
        return;
    const int n = rowCount_();
    if (n == 0)
        return;
    metricsOption_ = KaStyleOptionViewItem{};
    // The width leaves out the scroll bar even when it is shown. Whether the bar is needed depends
    // on the content height, so heights that depended on the bar could make it flip on and off.
    metricsOption_.rect = {
        0, 0, kaSaturateToInt(std::max<long long>(0, static_cast<long long>(width) - 2LL * contentMargin_)), 0};
    metricsOption_.font = getFont();
    metricsOption_.enabled = true;
    metricsOption_.hasFocus = getFocus();
    // A bounded table, whatever the row count a model claims.
    rowCheckpointStride_ = static_cast<int>((static_cast<long long>(n) + kMaxRowCheckpoints - 1) / kMaxRowCheckpoints);
    rowCheckpoints_.reserve(static_cast<std::size_t>(n / rowCheckpointStride_) + 1);
    long long sum = 0;
    for (int r = 0, untilCheckpoint = 0; r < n; ++r, --untilCheckpoint) {
        if (untilCheckpoint == 0) {
            // Stored before the row's own height is added, so an entry is the top of its row.
            // Heights 18, 34 and 20 with stride 1 give 0, 18 and 52, then the closing entry 72.
            rowCheckpoints_.push_back(sum);
            untilCheckpoint = rowCheckpointStride_;
        }
        sum +=
            clampedRowHeight(delegate->sizeHint(metricsOption_, model->index(r, 0, KaModelIndex())).height, rowHeight_);
    }
    // The closing entry stands for the row count itself. With stride 1 it is always written, and
    // metricsRowHeight_ needs it for the last row. When the count is no multiple of the stride,
    // metricsRowTop_ reaches the end from the last checkpoint.
    if (n % rowCheckpointStride_ == 0)
        rowCheckpoints_.push_back(sum);
    // Set only after the loop, so metricsUsable_ refuses a half-built table.
    metricsRows_ = n;
    contentHeight_ = sum;
}

int KaListView::measuredRowHeight_(int row) const {
    KaAbstractItemModel* model = model_.data();
    KaStyledItemDelegate* delegate = itemDelegate_.data();
    // Uses the option saved by ensureRowMetrics_, so a row measured again gets the same input as
    // in the first pass and its height fits the stored sums.
    const int h = model != nullptr && delegate != nullptr
                      ? delegate->sizeHint(metricsOption_, model->index(row, 0, KaModelIndex())).height
                      : 0;
    return clampedRowHeight(h, rowHeight_);
}

bool KaListView::metricsUsable_(int rows) const {
    // A model that has grown without a signal is refused, because the table has no entries for its
    // new rows. One that has shrunk is accepted, so callers still compare rows with the current
    // count.
    return rows > 0 && rows <= metricsRows_;
}

// Height of a row the metrics cover.
int KaListView::metricsRowHeight_(int row) const {
    // Each row has its own checkpoint here, so the difference of two neighbours is the height and
    // the delegate is not asked.
    if (rowCheckpointStride_ == 1)
        return static_cast<int>(rowCheckpoints_[static_cast<std::size_t>(row) + 1] -
                                rowCheckpoints_[static_cast<std::size_t>(row)]);
    return measuredRowHeight_(row);
}

// Top of a row the metrics cover (the row count itself gives the content height).
long long KaListView::metricsRowTop_(int row) const {
    // Starts at the nearest checkpoint above and measures the rest. With stride 4, row 10 starts
    // from checkpoint 2, the top of row 8, and adds the heights of rows 8 and 9. With stride 1
    // nothing is added.
    const int checkpoint = row / rowCheckpointStride_;
    long long top = rowCheckpoints_[static_cast<std::size_t>(checkpoint)];
    for (int r = checkpoint * rowCheckpointStride_; r < row; ++r)
        top += measuredRowHeight_(r);
    return top;
}

// The row holding a content offset in 0 .. content height - 1.
int KaListView::metricsRowAt_(long long offset) const {
    // Finds the first checkpoint beyond the offset and steps back one. With the table 0, 18, 52,
    // 72 an offset of 17 is row 0 and an offset of 18 is row 1, so a row's top pixel belongs to
    // that row.
    const auto it = std::upper_bound(rowCheckpoints_.begin(), rowCheckpoints_.end(), offset);
    const int checkpoint = static_cast<int>(it - rowCheckpoints_.begin()) - 1;
    int row = checkpoint * rowCheckpointStride_;
    // The closing entry is not a row; the limit keeps an offset at the very end on the last row.
    if (rowCheckpointStride_ == 1)
        return std::min(row, metricsRows_ - 1);
    long long top = rowCheckpoints_[static_cast<std::size_t>(checkpoint)];
    // Walks on from the checkpoint until a row's bottom passes the offset. The last row is the
    // answer when no earlier one is, so it is not measured.
    for (; row < metricsRows_ - 1; ++row) {
        top += measuredRowHeight_(row);
        if (top > offset)
            break;
    }
    return row;
}

int KaListView::contentHeight() const {
    if (viewMode_ == 1) {
        // Measures the grid at the full width, as if no bar were shown; resetScrollBars takes off
        // the bar's width itself for the scroll range.
        const long long usable = std::max<long long>(0, static_cast<long long>(width) - 2LL * contentMargin_);
        return iconContentHeightForWidth_(kaSaturateToInt(usable));
    }
    // Rows in list mode touch each other: spacing_ counts only in the grid.
    if (uniformRowHeights_)
        return clampExtent(static_cast<long long>(rowCount_()) * rowHeight_);
    ensureRowMetrics_();
    return clampExtent(contentHeight_);
}

void KaListView::updateLayout() {
    KaScrollBar* bar = verticalScrollBar_.data();
    if (bar == nullptr)
        return;
    const long long m = contentMargin_;
    const long long uw = std::max<long long>(0, static_cast<long long>(width) - 2 * m);
    const long long vh = std::max<long long>(0, static_cast<long long>(height) - 2 * m);
    bool show = false;
    // Policy 0 shows the bar when the content overflows and 2 shows it always; other values hide
    // it.
    if (verticalScrollBarPolicy_ == 0) {
        if (viewMode_ == 1) {
            // The grid must overflow at the full width as well, so the bar is not shown just
            // because its own width would push cells onto another line.
            show = iconContentHeightForWidth_(kaSaturateToInt(uw)) > vh &&
                   iconContentHeightForWidth_(kaSaturateToInt(std::max<long long>(0, uw - scrollBarWidth_))) > vh;
        } else {
            show = rowCount_() > 0 && contentHeight() > vh;
        }
    } else if (verticalScrollBarPolicy_ == 2) {
        show = true;
    }
    if (show) {
        bar->show();
        // The bar sits inside the right margin: at width 200, margin 6 and bar width 14 the usable
        // width is 188 and the bar starts at 6 + 188 - 14 = 180.
        bar->move(kaSaturateToInt(m + uw - scrollBarWidth_), kaSaturateToInt(m));
        bar->resize(scrollBarWidth_, kaSaturateToInt(vh));
    } else {
        bar->hide();
        // scrollOffset_ reads the value of a hidden bar too, so a leftover value would keep the
        // rows shifted with no way to scroll back.
        bar->setValue(0);
    }
}

void KaListView::resetScrollBars() {
    // Visibility comes first, because the number of grid columns, and so the content height,
    // depends on whether the bar takes its width.
    updateLayout();
    long long content = 0;
    if (viewMode_ == 1) {
        long long usable = std::max<long long>(0, static_cast<long long>(width) - 2LL * contentMargin_);
        if (scrollBarVisible_())
            usable = std::max<long long>(0, usable - scrollBarWidth_);
        content = iconContentHeightForWidth_(kaSaturateToInt(usable));
    } else {
        content = contentHeight();
    }
    KaScrollBar* bar = verticalScrollBar_.data();
    if (bar == nullptr)
        return;
    const long long vh = std::max<long long>(0, static_cast<long long>(height) - 2LL * contentMargin_);
    // The largest value puts the end of the content at the bottom of the viewport: content of 340
    // in a viewport of 200 scrolls up to 140.
    bar->setRange(0, clampExtent(content - vh));
    // A view without height still gets a page step of 1, so paging never has a zero step.
    bar->setPageStep(vh > 0 ? kaSaturateToInt(vh) : 1);
    bar->update();
}

int KaListView::rowAt(int x, int y) const {
    if (!model_)
        return -1;
    const long long m = contentMargin_;
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    // Keeps the limit from falling above the top margin when the view is lower than its two
    // margins.
    const long long bottomLimit = static_cast<long long>(height) - 2 * m < 0 ? m : static_cast<long long>(height) - m;
    if (x < m || x > m + viewport.width || y < m || y > bottomLimit)
        return -1;
    // From here on g is an offset into the content, not into the view.
    const long long g = static_cast<long long>(scrollOffset_()) + (y - m);
    const int n = rowCount_();
    long long row = -1;
    if (viewMode_ == 1) {
        const long long px = static_cast<long long>(cellWidth_()) + spacing_;
        const long long py = static_cast<long long>(cellHeight_()) + spacing_;
        if (px <= 0 || py <= 0 || g < 0)
            return -1;
        const long long dx = x - m;
        const long long c = dx / px;
        const int columns = columnsForWidth_(viewport.width);
        // A point in the gap between cells hits no row. With cells of 72 and spacing 6, 75 pixels
        // in is gap (75 % 78 is not below 72), while 80 pixels in is column 1. Space to the right
        // of the last column is refused as well.
        if (c >= columns || dx % px >= cellWidth_() || g % py >= cellHeight_())
            return -1;
        row = columns * (g / py) + c;
    } else if (uniformRowHeights_) {
        if (g < 0 || rowHeight_ <= 0)
            return -1;
        row = g / rowHeight_;
    } else {
        if (g < 0)
            return -1;
        ensureRowMetrics_();
        // metricsRowAt_ needs an offset inside the content; for one below the last row it would
        // answer with the last row.
        if (n == 0 || g >= contentHeight_ || !metricsUsable_(n))
            return -1;
        const int found = metricsRowAt_(g);
        return found < n ? found : -1;
    }
    // Rejects empty space below the last row and the unfilled cells of the last grid line.
    return row >= 0 && row < n ? static_cast<int>(row) : -1;
}

void KaListView::ensureRowVisible(int row) {
    KaScrollBar* bar = verticalScrollBar_.data();
    const int n = rowCount_();
    if (bar == nullptr || row < 0 || row >= n)
        return;
    const long long v = bar->value();
    const long long vh = std::max<long long>(0, static_cast<long long>(height) - 2LL * contentMargin_);
    long long top = 0;
    long long bottom = 0;
    if (viewMode_ == 1) {
        const long long px = static_cast<long long>(cellWidth_()) + spacing_;
        const long long py = static_cast<long long>(cellHeight_()) + spacing_;
        if (py < 1)
            return;
        const int vw = contentViewportRect({0, 0, width, height}).width;
        // Must use the same column count as rowRect_ and paintRows, or the view would scroll to
        // another line than the one painted.
        const long long line = (vw > 0 && px > 0) ? row / columnsForWidth_(vw) : row;
        top = line * py;
        bottom = top + cellHeight_();
    } else if (uniformRowHeights_) {
        top = static_cast<long long>(row) * rowHeight_;
        bottom = top + rowHeight_;
    } else {
        ensureRowMetrics_();
        if (!metricsUsable_(n))
            return;
        top = metricsRowTop_(row);
        bottom = top + metricsRowHeight_(row);
    }
    // Scrolls by the least amount, and not at all for a row wholly in view. With row height 34,
    // offset 100 and viewport height 200, row 10 spans 340 to 374, so the offset becomes 374 - 200
    // = 174.
    if (top < v)
        bar->setValue(clampExtent(top));
    else if (bottom > v + vh)
        bar->setValue(clampExtent(bottom - vh));
}

void KaListView::resizeEvent(ResizeEvent* event) {
    // The base class may run code that destroys the view, so its members are used only after the
    // check.
    const std::uint64_t serial = this->serial();
    KaWidget::resizeEvent(event);
    if (!isLive(this, serial))
        return;
    // The delegate measures against the view's width, so a new width can change the heights, as
    // with wrapped text.
    rowMetricsValid_ = false;
    resetScrollBars();
    updateIndexWidgetsGeometry();
}

KaRect KaListView::rowRect_(int row, const KaRect& viewport) const {
    // The result is in the view's coordinates with scrolling already taken off, so it can lie
    // partly or wholly outside the viewport.
    const long long s = scrollOffset_();
    if (viewMode_ == 1) {
        const long long px = static_cast<long long>(cellWidth_()) + spacing_;
        const long long py = static_cast<long long>(cellHeight_()) + spacing_;
        if (px < 1) {
            return {viewport.x, kaSaturateToInt(viewport.y + row * py - s), cellWidth_(), cellHeight_()};
        }
        const int columns = columnsForWidth_(viewport.width);
        return {kaSaturateToInt(viewport.x + (row % columns) * px),
                kaSaturateToInt(viewport.y + (row / columns) * py - s), cellWidth_(), cellHeight_()};
    }
    const int n = rowCount_();
    if (!uniformRowHeights_) {
        ensureRowMetrics_();
        if (row < n && metricsUsable_(n)) {
            const long long top = metricsRowTop_(row);
            long long h = metricsRowHeight_(row);
            if (h < 1)
                h = rowHeight_;
            return {viewport.x, kaSaturateToInt(viewport.y + top - s), viewport.width, kaSaturateToInt(h)};
        }
    }
    // Also the answer for variable heights when the metrics do not cover the model's rows: the row
    // is placed as if all rows had rowHeight_.
    return {viewport.x, kaSaturateToInt(viewport.y + static_cast<long long>(row) * rowHeight_ - s), viewport.width,
            rowHeight_};
}

void KaListView::updateIndexWidgetsGeometry() {
    if (!model_) {
        // Iterates over a copy, since hiding, moving or showing a widget can run code that changes
        // indexWidgets_. The null checks cover widgets deleted elsewhere.
        for (const IndexWidgetEntry& entry : KaList<IndexWidgetEntry>(indexWidgets_))
            if (KaWidget* w = entry.widget.data())
                w->hide();
        return;
    }
    const long long m = contentMargin_;
    const KaRect viewport = contentViewportRect({0, 0, width, height});
    const long long uw = scrollBarVisible_() ? viewport.width : std::max<long long>(0, width - 2 * m);
    const long long hh = static_cast<long long>(height) - 2 * m;
    if (uw < 1 || hh < 1)
        return;
    const KaRect area{viewport.x, viewport.y, kaSaturateToInt(uw), viewport.height};
    for (const IndexWidgetEntry& entry : KaList<IndexWidgetEntry>(indexWidgets_)) {
        KaWidget* w = entry.widget.data();
        if (w == nullptr)
            continue;
        if (!ownsIndex_(entry.index) || entry.index.column != 0) {
            w->hide();
            continue;
        }
        const KaRect cell = rowRect_(entry.index.row, area);
        const long long bottom = static_cast<long long>(cell.y) + cell.height;
        // Children are painted after the row clip is removed, so a widget on a row cut by the
        // viewport's edge would be drawn over the margin and frame. It stays hidden until its
        // whole cell is in view.
        if (cell.y < m || bottom > m + std::max<long long>(0, hh) ||
            (viewMode_ == 1 && static_cast<long long>(cell.x) + cell.width > m + uw)) {
            w->hide();
            continue;
        }
        // A widget with a true bool property of this name takes the whole cell. The type is
        // compared before the value is read, so a property of another type counts as not set.
        const KaAny fill = w->propertyExist("FillCell") ? w->property("FillCell") : KaAny();
        if (fill.typeName() == KaAny::typeNameOf<bool>() && fill.get<bool>()) {
            w->move(cell.x, cell.y);
            w->resize(cell.width, cell.height);
            w->show();
            continue;
        }
        const KaSize hint = w->sizeHint();
        // The size hint wins over the present size, limited to leave 8 pixels on each side and 4
        // above and below. In a cell 34 high a hint of 40 becomes 26, placed 4 pixels down.
        int ww = hint.width >= 1 ? hint.width : std::max(0, w->width);
        ww = std::max(0, std::min(ww, cell.width - 16));
        int wh = hint.height >= 1 ? hint.height : std::max(0, w->height);
        wh = std::max(0, std::min(wh, cell.height - 8));
        w->move(cell.x + 8, cell.y + (cell.height - wh) / 2);
        w->resize(ww, wh);
        w->show();
    }
}

// ---- painting ------------------------------------------------------------------

void KaListView::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    const std::uint64_t serial = this->serial();
    const KaRect frame{0, 0, width, height};
    // The same values as in kDefaultStyleSheet; they apply when there is no sheet or the sheet
    // leaves a property out, so the two should be changed together.
    KaColor background{255, 255, 255};
    KaColor border{220, 224, 232};
    int borderWidth = 1;
    int radius = 12;
    if (getToolSheet() == nullptr) {
        painter->fillRoundedRect(frame, radius, background, border, borderWidth);
    } else {
        const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(styleStateFlags_());
        // A sheet that names no background still gets the default fill; only one that makes it
        // invisible or fully transparent turns it off.
        bool fill = true;
        if (s.hasBackground) {
            background = s.background;
            fill = s.backgroundVisible && s.backgroundAlpha > 0.0f;
        }
        if (s.hasBorderColor)
            border = s.borderColor;
        if (s.hasBorderWidth)
            borderWidth = s.borderWidth;
        if (s.hasBorderRadius)
            radius = s.borderRadius;
        // Three outcomes: fill with border, border alone when the background is transparent, or
        // fill with a border width of 0 when the border style is none.
        if (!s.borderStyleNone) {
            if (fill)
                painter->fillRoundedRect(frame, radius, background, border, borderWidth);
            else if (borderWidth > 0)
                painter->drawRect(frame, border, borderWidth);
        } else if (fill) {
            painter->fillRoundedRect(frame, radius, background, border, 0);
        }
    }
    const KaRect viewport = contentViewportRect(frame);
    if (viewport.width <= 0 || static_cast<long long>(height) - 2LL * contentMargin_ <= 0)
        return;
    // Rows are painted whole even when scrolled partly out; the clip cuts them at the margins.
    painter->pushClipRect(viewport);
    paintRows(painter, viewport);
    // The delegate runs foreign code, which may destroy the view.
    if (!isLive(this, serial))
        return;
    // Drawn after the rows so that it lies on top. The row is checked against the current count
    // because the model may have lost rows since the drag last moved.
    if (showDropIndicator_ && dragActive_ && dropRow_ >= 0 && dropRow_ < rowCount_()) {
        const KaRect r = rowRect_(dropRow_, viewport);
        if (r.width > 0 && r.height > 0)
            painter->drawRect(r, KaColor{59, 130, 246}, 2);
    }
    painter->popClipRect();
    // Placed after the rows and before the children are painted, so the widgets match the offset
    // and metrics used for this frame.
    updateIndexWidgetsGeometry();
    PaintEvent local(painter, normal.rect);
    // Painting a child can delete other children or the view itself, hence the copy of the list
    // and the two liveness checks in each round.
    for (KaWidget* child : KaList<KaWidget*>(childWidgets())) {
        if (!isLive(this, serial))
            return;
        if (isLive(child) && child->isVisibleInHierarchy())
            paintChild_(&local, child);
    }
}

void KaListView::paintRows(KaPainter* painter, const KaRect& viewport) {
    KaAbstractItemModel* model = model_.data();
    KaStyledItemDelegate* delegate = itemDelegate_.data();
    if (painter == nullptr || model == nullptr || delegate == nullptr)
        return;
    const KaFont font = getFont();
    const long long s = scrollOffset_();
    const int n = rowCount_();
    const long long limit = static_cast<long long>(viewport.y) + viewport.height;
    KaItemSelectionModel* selection = selectionModel_.data();
    const bool focus = showsFocusMark();
    const int currentRow = keyRow();
    // Read once for the whole pass; each row starts from a fresh copy, so no state carries over
    // from one row to the next.
    const KaStyleOptionViewItem colours = sheetColorsOption(*this);
    auto paintOne = [&](int r, const KaRect& rect) {
        const KaModelIndex index = model->index(r, 0, KaModelIndex());
        KaStyleOptionViewItem option = colours;
        option.rect = rect;
        option.font = font;
        option.enabled = index.isValid() && (model->flags(index) & ItemIsEnabled) != 0;
        option.selected = selection != nullptr && index.isValid() && selection->isSelected(index);
        option.hovered = r == hoverRow_;
        option.hasFocus = focus;
        option.current = r == currentRow;
        option.alternate = viewMode_ != 1 && alternatingRowColors_ && (r % 2) == 1;
        delegate->paint(painter, option, index);
    };
    if (viewMode_ == 1) {
        const long long px = static_cast<long long>(cellWidth_()) + spacing_;
        const long long py = static_cast<long long>(cellHeight_()) + spacing_;
        if (px < 1 || py < 1)
            return;
        const int columns = viewport.width < 1 ? 1 : columnsForWidth_(viewport.width);
        // Starts with the first line that is at least partly visible. At offset 100 with a line
        // pitch of 78 and 5 columns that is item 5, drawn 100 % 78 = 22 pixels above the
        // viewport's top.
        long long item = std::max<long long>(0, columns * (s / py));
        for (long long y = viewport.y - (s % py); y <= limit && item < n; y += py) {
            for (int c = 0; c < columns && item < n; ++c, ++item)
                paintOne(static_cast<int>(item),
                         {kaSaturateToInt(viewport.x + c * px), kaSaturateToInt(y), cellWidth_(), cellHeight_()});
        }
        return;
    }
    if (uniformRowHeights_) {
        if (rowHeight_ < 1)
            return; // zero-height rows would never advance
        // Goes straight to the first visible row, so the cost depends on the viewport and not on
        // the row count. At offset 100 with rows of 34 that is row 2, drawn 32 pixels above the
        // top.
        long long r = s / rowHeight_;
        for (long long top = viewport.y - (s % rowHeight_); top <= limit && r < n; top += rowHeight_, ++r)
            paintOne(static_cast<int>(r), {viewport.x, kaSaturateToInt(top), viewport.width, rowHeight_});
        return;
    }
    ensureRowMetrics_();
    if (n == 0 || !metricsUsable_(n) || s >= contentHeight_)
        return;
    int r = std::clamp(metricsRowAt_(std::max<long long>(0, s)), 0, n - 1);
    // The top is looked up once and then carried along by adding heights; calling metricsRowTop_
    // for each row would measure the rows since the checkpoint again each time when the stride is
    // above 1.
    long long offset = metricsRowTop_(r);
    for (; r < n; ++r) {
        const long long top = viewport.y + offset - s;
        if (top > limit)
            break;
        long long h = metricsRowHeight_(r);
        offset += h;
        if (h < 1)
            h = rowHeight_;
        paintOne(r, {viewport.x, kaSaturateToInt(top), viewport.width, kaSaturateToInt(h)});
    }
}
