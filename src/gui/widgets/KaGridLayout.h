#pragma once

#include "gui/widgets/KaAbstractLayout.h"

#include <vector>

class KaLayoutItem;

// Places widgets in the cells of rows and columns; a widget may span several of each.
class KaGridLayout : public KaAbstractLayout {
    KA_CLASS(KaGridLayout, KaAbstractLayout)
public:
    struct Entry {
        KaLayoutItem* item = nullptr;
        int row = 0;
        int column = 0;
        int rowSpan = 1;
        int columnSpan = 1;
    };
    struct GridMetrics {
        int rowCount = 0;
        int columnCount = 0;
        KaRect rect;
        std::vector<int> rowHeights;
        std::vector<int> columnWidths;
        std::vector<int> rowPositions;
        std::vector<int> columnPositions;
    };
    // Placements beyond this many rows or columns are refused.
    static constexpr int kMaxTracks = 65536;

    explicit KaGridLayout(KaObject* parent = nullptr) : KaAbstractLayout(parent) {}
    ~KaGridLayout() override;

    void addWidget(KaWidgetInterface* widget, int row, int column, int rowSpan = 1, int columnSpan = 1);
    void setHorizontalSpacing(int spacing) {
        horizontalSpacing_ = spacing;
        markDirtyAndUpdate_();
    }
    void setVerticalSpacing(int spacing) {
        verticalSpacing_ = spacing;
        markDirtyAndUpdate_();
    }
    void setColumnStretch(int column, int stretch);
    void setRowStretch(int row, int stretch);

    KaSize sizeHint() const override { return layoutSizeHint_(false); }
    KaSize minimumSizeHint() const override { return layoutSizeHint_(true); }
    void forEachManagedWidget(const std::function<void(KaWidgetInterface*)>& function) const override;
    void applyLayout(const KaRect& rect) override;

    const std::vector<Entry>& entries() const { return entries_; }
    int horizontalSpacing() const { return horizontalSpacing_; }
    int verticalSpacing() const { return verticalSpacing_; }
    bool measure(const KaRect& rect, GridMetrics* metrics) const { return buildMetrics_(rect, metrics); }

private:
    // One live entry as a pass sees it: its hints and policies are asked once per pass.
    struct PassEntry_ {
        Entry entry; // a copy: a handler run by a placement may add entries
        KaSize hint;
        KaSize least;
        int horizontalPolicy = 0;
        int verticalPolicy = 0;
    };
    // The per-track lists of one measurement, kept from pass to pass by applyLayout.
    struct TrackScratch_ {
        std::vector<long long> rowStretch;
        std::vector<long long> columnStretch;
        std::vector<long long> heights;
        std::vector<long long> widths;
        std::vector<bool> rowOccupied;
        std::vector<bool> rowExpanding;
        std::vector<bool> columnOccupied;
        std::vector<bool> columnExpanding;
    };

    bool buildMetrics_(const KaRect& rect, GridMetrics* metrics) const;
    void collectPass_(std::vector<PassEntry_>& pass, int& rows, int& columns) const;
    bool measurePass_(const KaRect& rect, const std::vector<PassEntry_>& pass, int rows, int columns,
                      TrackScratch_& tracks, GridMetrics* metrics) const;
    static void ensureSpanMinimum_(std::vector<long long>& sizes, const std::vector<bool>& expanding, int start,
                                   int span, long long required);
    static void distributeSizes_(long long available, std::vector<long long>& sizes,
                                 const std::vector<long long>& stretches, const std::vector<bool>& occupied,
                                 const std::vector<bool>& expanding, int count);
    KaSize layoutSizeHint_(bool minimum) const;
    void trackCounts_(int& rows, int& columns) const;
    bool validPlacement_(int row, int column, int rowSpan, int columnSpan) const;
    bool overlapsOther_(const Entry* self, int row, int column, int rowSpan, int columnSpan) const;
    Entry* entryFor_(KaWidgetInterface* widget);
    bool isLive_(const Entry& entry) const;

    std::vector<Entry> entries_;
    std::vector<int> columnStretches_;
    std::vector<int> rowStretches_;
    int horizontalSpacing_ = 8;
    int verticalSpacing_ = 8;
    // Kept from pass to pass, so that a pass of an unchanged grid allocates nothing.
    std::vector<PassEntry_> pass_;
    TrackScratch_ tracks_;
    GridMetrics metrics_;
};
