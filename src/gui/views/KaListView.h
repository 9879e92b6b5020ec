#pragma once

#include "core/object/KaPointer.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/views/KaAbstractItemModel.h"
#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaStyledItemDelegate.h"
#include "gui/widgets/KaWidget.h"

// Column 0 of a model's top-level rows as a vertical list (list mode) or a grid of
// equal cells (icon mode), painted by an item delegate, scrolled by one vertical bar.
// Input never changes the model: it moves the current item and the selection and
// reports through signals. GUI thread only.
class KaListView : public KaWidget {
    KA_CLASS(KaListView, KaWidget)

public:
    struct IndexWidgetEntry {
        KaModelIndex index;
        KaPointer<KaWidget> widget;
    };

    explicit KaListView(KaWidget* parent = nullptr);
    ~KaListView() override;

    void initDefaults();
    void setModel(KaAbstractItemModel* model);

    KaAbstractItemModel* model() const { return model_.data(); }
    KaItemSelectionModel* selectionModel() const { return selectionModel_.data(); }
    KaStyledItemDelegate* itemDelegate() const { return itemDelegate_.data(); }
    KaScrollBar* verticalScrollBar() const { return verticalScrollBar_.data(); }

    void setRowHeight(int height);
    void setSpacing(int spacing);
    void setContentMargin(int margin);
    void setUniformRowHeights(bool uniform);
    void setItemDelegate(KaStyledItemDelegate* delegate);
    void setVerticalScrollBarPolicy(int policy);
    void setViewMode(int mode);
    void setIconCellSize(int width, int height);
    void setScrollBarWidth(int width);
    void setAlternatingRowColors(bool on);
    void setDragEnabled(bool on) { dragEnabled_ = on; }
    void setAcceptDrops(bool on) { acceptDrops_ = on; }
    void setShowDropIndicator(bool on) { showDropIndicator_ = on; }

    int rowHeight() const { return rowHeight_; }
    int spacing() const { return spacing_; }
    int contentMargin() const { return contentMargin_; }
    bool uniformRowHeights() const { return uniformRowHeights_; }
    int verticalScrollBarPolicy() const { return verticalScrollBarPolicy_; }
    int viewMode() const { return viewMode_; }
    int hoverRow() const { return hoverRow_; }
    bool isDragActive() const { return dragActive_; }
    bool isDragArmed() const { return dragArmed_; }
    int dropRow() const { return dropRow_; }
    const KaList<IndexWidgetEntry>& indexWidgets() const { return indexWidgets_; }

    // Places a widget over a row (column 0); null removes and destroys the row's widget.
    void setIndexWidget(const KaModelIndex& index, KaWidget* widget);

    int rowAt(int x, int y) const;
    // The row the keys move from: the current item's row, else 0; -1 without rows.
    int keyRow() const;
    void ensureRowVisible(int row);
    void updateLayout();
    void resetScrollBars();
    void updateIndexWidgetsGeometry();
    KaRect contentViewportRect(const KaRect& rect) const;
    int contentHeight() const;

    void paintEvent(PaintEvent* event) override;
    void paintRows(KaPainter* painter, const KaRect& viewport);
    void resizeEvent(ResizeEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseDoubleClickEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    // Up and Down (and Left and Right in icon mode), Home, End, PageUp and PageDown move
    // the current row: alone they select it, with Shift they extend the selection, with Ctrl
    // they move the current row alone (Ctrl+Home and Ctrl+End to the first and last row).
    // Ctrl+PageUp and Ctrl+PageDown are left to the parents (a tab widget's page keys).
    void keyPressEvent(KeyEvent* event) override;
    void wheelEvent(WheelEvent* event) override;

    // Signals.
    void clicked(const KaModelIndex& index) { KA_EMIT(KaListView, clicked, index); }
    void doubleClicked(const KaModelIndex& index) { KA_EMIT(KaListView, doubleClicked, index); }
    void activated(const KaModelIndex& index) { KA_EMIT(KaListView, activated, index); }
    void contextMenuRequested(const KaModelIndex& index, int x, int y) {
        KA_EMIT(KaListView, contextMenuRequested, index, x, y);
    }
    void dragStarted(const KaModelIndex& source) { KA_EMIT(KaListView, dragStarted, source); }
    void dragMoved(const KaModelIndex& source, int x, int y) { KA_EMIT(KaListView, dragMoved, source, x, y); }
    void dragDropped(const KaModelIndex& source, const KaModelIndex& target) {
        KA_EMIT(KaListView, dragDropped, source, target);
    }

    static const char* const kDefaultStyleSheet;

private:
    void repaintOnSelectionChanges_();
    int rowCount_() const;
    void dropRowToolTip_();
    bool scrollBarVisible_() const;
    int scrollOffset_() const;
    int cellWidth_() const;
    int cellHeight_() const;
    int columnsForWidth_(long long width) const;
    int iconContentHeightForWidth_(int width) const;
    void ensureRowMetrics_() const;
    bool metricsUsable_(int rows) const;
    int measuredRowHeight_(int row) const;
    int metricsRowHeight_(int row) const;
    long long metricsRowTop_(int row) const;
    int metricsRowAt_(long long offset) const;
    KaRect rowRect_(int row, const KaRect& viewport) const;
    KaModelIndex rowIndex_(int row) const;
    bool ownsIndex_(const KaModelIndex& index) const;
    void destroyIndexWidgets_();
    void resetDragTracking_();
    void endDragLabel_();
    void onModelReset_();
    void onDataChanged_();
    void relayout_();
    void selectRange_(int row, int anchorRow, bool extend);
    int anchorRowFor_(const KaModelIndex& index, int row);
    void handleLeftPress_(MouseEvent* event, const KaModelIndex& index, int row);
    int navigationTarget_(int key, int current, int rows) const;
    int pageTarget_(int current, int rows, bool down, int columns) const;
    void updateDragTracking_(MouseEvent* event);

    KaPointer<KaAbstractItemModel> model_;
    KaPointer<KaItemSelectionModel> selectionModel_;
    KaPointer<KaStyledItemDelegate> itemDelegate_;
    KaPointer<KaScrollBar> verticalScrollBar_;
    int verticalScrollBarPolicy_ = 0;
    KaList<IndexWidgetEntry> indexWidgets_;
    int viewMode_ = 0;
    int iconCellWidth_ = 72;
    int iconCellHeight_ = 72;
    int spacing_ = 6;
    int contentMargin_ = 6;
    int rowHeight_ = 34;
    int scrollBarWidth_ = 14;
    bool uniformRowHeights_ = true;
    mutable bool rowMetricsValid_ = false;
    // Variable heights: the top of every rowCheckpointStride_-th row (every row up to a
    // million rows); rows between two checkpoints are measured again when asked for.
    mutable KaList<long long> rowCheckpoints_;
    mutable int rowCheckpointStride_ = 1;
    mutable int metricsRows_ = 0;
    mutable KaStyleOptionViewItem metricsOption_;
    mutable long long contentHeight_ = 0;
    bool alternatingRowColors_ = false;
    int hoverRow_ = -1;
    bool dragEnabled_ = false;
    bool acceptDrops_ = false;
    bool showDropIndicator_ = false;
    bool dragArmed_ = false;
    bool dragActive_ = false;
    int pressX_ = 0;
    int pressY_ = 0;
    KaModelIndex pressedIndex_;
    KaModelIndex dragSourceIndex_;
    KaModelIndex dropTargetIndex_;
    int dropRow_ = -1;
};
