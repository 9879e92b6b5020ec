/*
 * Declares a table widget that keeps the layout, selection, editing and drag state of one view in
 * plain members. Positions come from one shared row height, the header's section sizes and the two
 * scroll offsets, so a change to one of these means laying out the scroll bars and the cell
 * widgets again. The open editor is held in editor_ and editingIndex_ and is also an entry in
 * indexWidgets_, so these three have to change together. A mouse press fills the drag or resize
 * members, moves read them and the release ends them.
 */
#pragma once

#include "core/object/KaPointer.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/views/KaAbstractItemModel.h"
#include "gui/views/KaHeaderView.h"
#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaStyledItemDelegate.h"
#include "gui/widgets/KaWidget.h"

#include <unordered_map>

// The top-level rows and columns of a model as a grid under a header, painted by an
// item delegate and scrolled by two bars. Selection is by row (first cells). A
// header click sorts; F2, Return or a double click opens the delegate's editor, whose
// content reaches the model only through setModelData. GUI thread only.
class KaTableView : public KaWidget {
    KA_CLASS(KaTableView, KaWidget)

public:
    // Ties a widget to a cell. The pointer reads null once the widget is deleted elsewhere, so an
    // entry can outlive its widget and readers must test it.
    struct IndexWidgetEntry {
        KaModelIndex index;
        KaPointer<KaWidget> widget;
    };

    explicit KaTableView(KaWidget* parent = nullptr);
    ~KaTableView() override;

    void initDefaults();
    void setModel(KaAbstractItemModel* model);

    KaAbstractItemModel* model() const { return model_.data(); }
    KaItemSelectionModel* selectionModel() const { return selectionModel_.data(); }
    KaStyledItemDelegate* itemDelegate() const { return itemDelegate_.data(); }
    KaHeaderView* header() const { return header_.data(); }
    KaScrollBar* horizontalScrollBar() const { return horizontalScrollBar_.data(); }
    KaScrollBar* verticalScrollBar() const { return verticalScrollBar_.data(); }

    void setRowHeight(int height);
    void setHeaderHeight(int height);
    void setShowGrid(bool on);
    void setAlternatingRowColors(bool on);
    void setSortingEnabled(bool on);
    void setDefaultColumnWidth(int width);
    void setColumnWidth(int column, int width);
    void setItemDelegate(KaStyledItemDelegate* delegate);
    void setHorizontalScrollBarPolicy(int policy);
    void setVerticalScrollBarPolicy(int policy);
    // A press copies this flag into dragArmed_, so switching it on arms nothing until the next
    // press. Moves test both flags, so switching it off stops further drag tracking at once.
    void setDragEnabled(bool on) { dragEnabled_ = on; }
    void setAcceptDrops(bool on) { acceptDrops_ = on; }
    void setShowDropIndicator(bool on) { showDropIndicator_ = on; }

    int rowHeight() const { return rowHeight_; }
    int headerHeight() const { return headerHeight_; }
    bool showGrid() const { return showGrid_; }
    bool alternatingRowColors() const { return alternatingRowColors_; }
    bool isSortingEnabled() const { return sortingEnabled_; }
    int sortColumn() const { return sortColumn_; }
    KaSortOrder sortOrder() const { return sortOrder_; }
    int defaultColumnWidth() const { return defaultColumnWidth_; }
    const KaModelIndex& hoverIndex() const { return hoverIndex_; }
    const KaModelIndex& editingIndex() const { return editingIndex_; }
    KaWidget* editor() const { return editor_.data(); }
    bool isDragActive() const { return dragActive_; }
    bool isDragArmed() const { return dragArmed_; }
    bool isRowResizing() const { return rowResizing_; }
    const KaList<IndexWidgetEntry>& indexWidgets() const { return indexWidgets_; }
    KaWidget* indexWidget(const KaModelIndex& index) const;

    void updateLayout();
    void updateHeaderGeometry_();
    void resetScrollBars();
    KaRect contentViewportRect(const KaRect& rect) const;
    KaModelIndex indexAt_(int x, int y) const;
    bool hitRowResizeHandle_(int x, int y) const;
    KaModelIndex findIndexForInternalPointer(void* pointer, int columnHint) const;
    void ensureIndexVisible(const KaModelIndex& index);
    KaStyleOptionViewItem styleOptionForIndex_(const KaModelIndex& index) const;
    void updateHeaderSortIndicator_();

    bool edit(const KaModelIndex& index);
    void setIndexWidget(const KaModelIndex& index, KaWidget* widget);
    void updateIndexWidgetsGeometry();
    void commitAndCloseEditor_(bool closeEditor);
    void updateEditorGeometryForIndex_(const KaModelIndex& index);
    void hookEditorSignals_(KaWidget* editor);
    bool isIndexEditable_(const KaModelIndex& index) const;

    void paintEvent(PaintEvent* event) override;
    void paintRows(KaPainter* painter, const KaRect& viewport, int headerBand);
    void paintPanel_(KaPainter* painter);
    void resizeEvent(ResizeEvent* event) override;
    void wheelEvent(WheelEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseDoubleClickEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    // The arrows, Home, End, PageUp and PageDown move the current cell (Shift extends the
    // row selection, Ctrl moves the current cell alone; Ctrl+Home and Ctrl+End reach the
    // first and last row); F2 or Return edits it. Ctrl+PageUp and Ctrl+PageDown are left to
    // the parents (a tab widget's page keys).
    void keyPressEvent(KeyEvent* event) override;

    // Signals.
    void clicked(const KaModelIndex& index) { KA_EMIT(KaTableView, clicked, index); }
    // A handler may delete the view. Code that emits takes the serial beforehand and asks isLive
    // before it touches a member again.
    void doubleClicked(const KaModelIndex& index) { KA_EMIT(KaTableView, doubleClicked, index); }
    void activated(const KaModelIndex& index) { KA_EMIT(KaTableView, activated, index); }
    void contextMenuRequested(const KaModelIndex& index, int x, int y) {
        KA_EMIT(KaTableView, contextMenuRequested, index, x, y);
    }
    void dragStarted(const KaModelIndex& source) { KA_EMIT(KaTableView, dragStarted, source); }
    void dragMoved(const KaModelIndex& source, int x, int y) { KA_EMIT(KaTableView, dragMoved, source, x, y); }
    // Emitted from the release that ends an active drag, and then only with acceptDrops_ set. The
    // view moves no data itself; that is left to the handler.
    void dragDropped(const KaModelIndex& source, const KaModelIndex& target) {
        KA_EMIT(KaTableView, dragDropped, source, target);
    }

    static const char* const kDefaultStyleSheet;

private:
    void repaintOnSelectionChanges_();
    int rowsPerPage_() const;
    // Cells by internal pointer, built once per reset: the first match in the hint
    // column, else the first in row-major order.
    struct PointerLookup_ {
        // The standard library has no hash for std::pair, so the map needs this one. Multiplying
        // the column before the xor spreads neighbouring columns over many bits. A collision costs
        // time but not correctness, because the map still compares whole keys.
        struct PairHash {
            std::size_t operator()(const std::pair<void*, int>& key) const noexcept {
                return std::hash<void*>{}(key.first) ^ (static_cast<std::size_t>(key.second) * 0x9e3779b97f4a7c15ULL);
            }
        };
        std::unordered_map<void*, KaModelIndex> firstCell;
        std::unordered_map<std::pair<void*, int>, KaModelIndex, PairHash> firstInColumn;
        KaModelIndex find(void* pointer, int column) const;
    };

    int rows_() const;
    int columns_() const;
    int columnWidth_(int column) const;
    // Uses 64 bits because a sum of int widths can pass the int range: three columns of
    // 1,000,000,000 already make 3,000,000,000.
    long long columnStart_(int column) const;
    long long totalWidth_() const;
    bool barVisible_(const KaPointer<KaScrollBar>& bar) const;
    int hOffset_() const;
    int vOffset_() const;
    bool ownsIndex_(const KaModelIndex& index) const;
    KaModelIndex firstCell_(int row) const;
    void syncHeaderViewport_();
    void onSectionClicked_(int section);
    void onModelReset_();
    void onDataChanged_();
    void remapAfterReset_(const PointerLookup_& lookup);
    PointerLookup_ buildPointerLookup_() const;
    void detachEditor_();
    void resetDragTracking_();
    void replaceSelection_(const KaModelIndex& first);
    void selectRowRange_(int row, bool extend);
    // With requireFocusLost the close is dropped if the editor has the focus again when the timer
    // fires. Without it the close goes ahead wherever the focus is, as after a choice in a combo
    // box.
    void scheduleDeferredClose_(KaWidget* editor, bool requireFocusLost);
    void placeIndexWidget_(KaWidget* widget, const KaRect& cell);
    // True means a drag is under way and the view still lives. False covers a move too short to
    // start one as well as a deleted view, so the caller asks isLive again.
    bool handleDragMove_(MouseEvent* event);
    void handleHoverMove_(MouseEvent* event);
    // False means a selection handler deleted the view, and the caller must return without
    // touching a member.
    bool handleLeftPress_(MouseEvent* event, const KaModelIndex& index);

    KaPointer<KaAbstractItemModel> model_;
    KaPointer<KaItemSelectionModel> selectionModel_;
    KaPointer<KaStyledItemDelegate> itemDelegate_;
    KaPointer<KaHeaderView> header_;
    KaPointer<KaScrollBar> horizontalScrollBar_;
    KaPointer<KaScrollBar> verticalScrollBar_;
    bool alternatingRowColors_ = true;
    bool showGrid_ = true;
    bool sortingEnabled_ = true;
    // Minus one names no column, so the view starts without a sort column.
    int sortColumn_ = -1;
    KaSortOrder sortOrder_ = AscendingOrder;
    int horizontalScrollBarPolicy_ = 0;
    int verticalScrollBarPolicy_ = 0;
    int defaultColumnWidth_ = 160;
    // Shared by all rows, which lets a row be found by division and placed by multiplication: at
    // 26, row 10 starts 260 below the top of the rows. Dragging a row edge therefore resizes every
    // row.
    int rowHeight_ = 26;
    int headerHeight_ = 32;
    int scrollBarThickness_ = 14;
    bool dragEnabled_ = false;
    bool acceptDrops_ = false;
    bool showDropIndicator_ = false;
    // Armed means that a press on a cell may become a drag; active means that the pointer has
    // since moved past the threshold. A press sets the first and clears the second.
    bool dragArmed_ = false;
    bool dragActive_ = false;
    bool rowResizing_ = false;
    int pressX_ = 0;
    int pressY_ = 0;
    // The pointer position and row height at the start of a resize. Each move works from this pair
    // rather than from the previous move, so rounding or clamping does not add up.
    int rowResizeStartY_ = 0;
    int rowResizeStartHeight_ = 0;
    // The cell of the last left press. It is checked against the model again before a drag starts,
    // since a reset may come in between.
    KaModelIndex pressedIndex_;
    KaModelIndex dragSourceIndex_;
    KaModelIndex dropTargetIndex_;
    // Remembered so that the model is asked for a tool tip when the pointer enters another cell,
    // not on every move.
    KaModelIndex hoverIndex_;
    // Set and cleared together with editor_. Signal and timer code compares against the pair to
    // tell whether its editor is still the open one.
    KaModelIndex editingIndex_;
    KaPointer<KaWidget> editor_;
    // True while the delegate writes to the model. Signals raised by that write can lead back into
    // commitAndCloseEditor_, which then returns at once.
    bool committingEditor_ = false;
    // Holds the open editor as well as widgets set by callers. setIndexWidget keeps at most one
    // entry for a cell and one for a widget.
    KaList<IndexWidgetEntry> indexWidgets_;
};
