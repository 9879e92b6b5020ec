#pragma once

#include "gui/views/KaAbstractItemModel.h"
#include "gui/views/KaItemPointerSet.h"
#include "gui/views/KaStandardItem.h"

#include <memory>

// The ready-made tree model: a hidden root holds rows of KaStandardItem cells.
// An index's internal pointer is its item; it is read through only when it names
// an item this model still holds at the index's row, so an index of another
// model, or one kept across clear() or a sort, answers as invalid.
class KaStandardItemModel : public KaAbstractItemModel {
    KA_CLASS(KaStandardItemModel, KaAbstractItemModel)

public:
    // Bounds the cells a row is padded to, so a huge column count cannot make
    // one appended row allocate without end.
    static constexpr int kMaxColumnCount = 1 << 16;

    explicit KaStandardItemModel(KaObject* parent = nullptr);
    ~KaStandardItemModel() override;

    using KaAbstractItemModel::parent;

    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override;
    KaModelIndex parent(const KaModelIndex& index) const override;
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override;
    int columnCount(const KaModelIndex& parent = KaModelIndex()) const override;
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override;
    bool setData(const KaModelIndex& index, const KaAny& value, int role = EditRole) override;
    KaAny headerData(int section, KaOrientation orientation, int role = DisplayRole) const override;
    // Stable, case-folding sort of every level by the column's text; one modelReset.
    void sort(int column, KaSortOrder order = AscendingOrder) override;
    KaItemFlags flags(const KaModelIndex& index) const override;

    // Destroys every item and announces modelReset; columns and labels stay.
    void clear();
    // Appends a top-level row whose first cell is the item (a null item gives
    // a row of empty items), padded to the column count; one modelReset per
    // row. An item already placed in a row is refused (returns false) and
    // stays with its owner.
    bool appendRow(KaStandardItem* item);

    // Clamped to 0..kMaxColumnCount; announces modelReset when it changes.
    void setColumnCount(int columns);
    void setHorizontalHeaderLabels(const KaList<KaString>& labels);
    const KaList<KaString>& horizontalHeaderLabels() const { return headerLabels_; }

    // The item behind one of this model's indexes; null for any other index.
    KaStandardItem* itemFromIndex(const KaModelIndex& index) const;
    // The top-level cell at (row, column), null when there is none.
    KaStandardItem* item(int row, int column = 0) const;
    KaModelIndex indexFromItem(const KaStandardItem* item) const;

private:
    friend class KaStandardItem;

    void sortChildren_(int column, bool descending);
    // Notes the cells and everything below them as items of this model.
    void registerItems_(const KaStandardItem::Row& cells);
    void noteItem_(KaStandardItem* item);
    void resetRoot_();

    std::unique_ptr<KaStandardItem> root_;
    // Every item below a top-level row: an index's pointer is looked up here before it is
    // followed. Top-level items need no entry, since the root's row of the index shows
    // whether it still holds the pointer, so a plain list is built without one.
    KaItemPointerSet nestedItems_;
    int columnCount_ = 1;
    KaList<KaString> headerLabels_;
};
