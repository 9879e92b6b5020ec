/*
 * Serves a tree of cells, held under one hidden root, through the index-based model interface, and
 * extends, sorts and clears that tree. Indexes carry raw item pointers, so calls that need the
 * item behind an index go through itemFromIndex, which finds the pointer among the live items
 * before following it. That search relies on the root's rows for top-level items and on
 * nestedItems_ for deeper ones, so new rows have to enter through adoptRow_, which numbers and
 * registers their cells. The model's own structural changes end by announcing modelReset.
 */
#include "gui/views/KaStandardItemModel.h"

#include "gui/views/KaItemKeyOrder.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <vector>

KaStandardItemModel::KaStandardItemModel(KaObject* parent) : KaAbstractItemModel(parent) {
    resetRoot_();
}

KaStandardItemModel::~KaStandardItemModel() = default;

// Replacing the root deletes the whole old tree. The set is emptied along with it, since it would
// otherwise go on vouching for freed items.
void KaStandardItemModel::resetRoot_() {
    nestedItems_.clear();
    root_ = std::make_unique<KaStandardItem>();
    root_->model_ = this;
}

// The item's parent must already be set. Top-level items stay out of the set because itemFromIndex
// finds them in the root's rows.
void KaStandardItemModel::noteItem_(KaStandardItem* item) {
    item->model_ = this;
    if (item->parent_ != root_.get())
        nestedItems_.insert(item);
}

// Covers whole subtrees, because a cell may have been given child rows before it was placed. If A
// already holds B and A is appended to the root, A only gets its model, while B also enters
// nestedItems_.
void KaStandardItemModel::registerItems_(const KaStandardItem::Row& cells) {
    // A walk with its own stack, made only below cells that already hold rows: the
    // childless cells of a plain list cost no list.
    std::vector<const KaStandardItem*> pending;
    for (KaStandardItem* cell : cells) {
        if (cell == nullptr)
            continue;
        noteItem_(cell);
        if (!cell->rows_.empty())
            pending.push_back(cell);
    }
    while (!pending.empty()) {
        const KaStandardItem* item = pending.back();
        pending.pop_back();
        for (const KaStandardItem::Row& row : item->rows_) {
            for (KaStandardItem* cell : row) {
                if (cell == nullptr)
                    continue;
                noteItem_(cell);
                if (!cell->rows_.empty())
                    pending.push_back(cell);
            }
        }
    }
}

// Tries the exact cell in the root's rows, then the set of nested items, then the rest of the same
// top-level row. If a sort moves a top-level item from row 2 to row 0, its old index finds other
// cells in row 2 and no entry in the set, so the answer is null.
KaStandardItem* KaStandardItemModel::itemFromIndex(const KaModelIndex& index) const {
    if (!isOwnIndex_(index) || !root_)
        return nullptr;
    // Compared or looked up before it is followed: the item of a stale index may be freed.
    const auto* pointer = static_cast<const KaStandardItem*>(index.internalPointer);
    if (pointer == nullptr)
        return nullptr;
    const KaStandardItem::Row* topRow = nullptr;
    if (index.row >= 0 && index.row < root_->rowCount()) {
        topRow = &root_->rows_[static_cast<std::size_t>(index.row)];
        // A top-level item is live while the root's row of the index holds it.
        if (index.column >= 0 && index.column < static_cast<int>(topRow->size()) &&
            (*topRow)[static_cast<std::size_t>(index.column)] == pointer)
            return const_cast<KaStandardItem*>(pointer);
    }
    if (nestedItems_.contains(pointer)) {
        // A live item that moved (a sort) no longer answers for its old row.
        return pointer->row_ == index.row ? const_cast<KaStandardItem*>(pointer) : nullptr;
    }
    // Only an index made with another column than its item's is left to find.
    if (topRow != nullptr && std::find(topRow->begin(), topRow->end(), pointer) != topRow->end())
        return const_cast<KaStandardItem*>(pointer);
    return nullptr;
}

KaStandardItem* KaStandardItemModel::item(int row, int column) const {
    return root_ ? root_->child(row, column) : nullptr;
}

// The root and items not yet placed have no parent and give an invalid index.
KaModelIndex KaStandardItemModel::indexFromItem(const KaStandardItem* item) const {
    if (!item || !item->parent_ || item->row_ < 0 || item->column_ < 0)
        return KaModelIndex();
    return KaModelIndex(item->row_, item->column_, const_cast<KaStandardItem*>(item), this);
}

KaModelIndex KaStandardItemModel::index(int row, int column, const KaModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnCount_)
        return KaModelIndex();
    const KaStandardItem* parentItem = root_.get();
    if (parent.isValid())
        parentItem = itemFromIndex(parent);
    if (!parentItem)
        return KaModelIndex();
    // A row may hold fewer cells than columnCount_, or null cells; such places get an invalid
    // index.
    KaStandardItem* cell = parentItem->child(row, column);
    if (!cell)
        return KaModelIndex();
    return KaModelIndex(row, column, cell, this);
}

KaModelIndex KaStandardItemModel::parent(const KaModelIndex& index) const {
    const KaStandardItem* item = itemFromIndex(index);
    if (!item || !item->parent_ || item->parent_ == root_.get())
        return KaModelIndex();
    // The parent is always reported in column 0.
    return KaModelIndex(item->parent_->row_, 0, item->parent_, this);
}

int KaStandardItemModel::rowCount(const KaModelIndex& parent) const {
    if (!parent.isValid())
        return root_ ? root_->rowCount() : 0;
    const KaStandardItem* item = itemFromIndex(parent);
    // An index whose item is no longer found counts as childless; it does not fall back to the top
    // level.
    return item ? item->rowCount() : 0;
}

int KaStandardItemModel::columnCount(const KaModelIndex&) const {
    return columnCount_;
}

KaAny KaStandardItemModel::data(const KaModelIndex& index, int role) const {
    const KaStandardItem* item = itemFromIndex(index);
    if (!item)
        return KaAny();
    switch (role) {
    case DisplayRole:
        return KaAny(item->text_);
    case ImageRole:
        return item->image_;
    case EditRole:
        return KaAny(item->hasEditText_ ? item->editText_ : item->text_);
    case ToolTipRole:
        return KaAny(item->toolTip_);
    default:
        return KaAny();
    }
}

namespace {

// The value as text, or false when it has none: no conversion, or a faulty one.
bool readText(const KaAny& value, KaString& text) {
    // An exception during the conversion counts as having no text, so setData answers false
    // instead of passing it on.
    try {
        if (!value.canConvert<KaString>())
            return false;
        const KaAny converted = value.convert(KaAny::typeNameOf<KaString>());
        if (converted.typeName() != KaAny::typeNameOf<KaString>())
            return false;
        text = converted.get<KaString>();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool KaStandardItemModel::setData(const KaModelIndex& index, const KaAny& value, int role) {
    if (role != DisplayRole && role != EditRole && role != ToolTipRole)
        return false;
    KaStandardItem* item = itemFromIndex(index);
    if (!item)
        return false;
    // The editable flag guards EditRole alone; display text and tool tip can be set on any item.
    if (role == EditRole && !item->editable_)
        return false;
    KaString text;
    // The value is converted before the item is touched, so a failed conversion changes and
    // announces nothing.
    if (!readText(value, text))
        return false;
    if (role == DisplayRole)
        item->text_ = std::move(text);
    else if (role == EditRole)
        item->setEditText(text);
    else
        item->toolTip_ = std::move(text);
    dataChanged(index, index);
    return true;
}

// Columns beyond the label list have no header: with two labels and three columns, section 2
// answers an empty value.
KaAny KaStandardItemModel::headerData(int section, KaOrientation orientation, int role) const {
    if (orientation != Horizontal || role != DisplayRole || section < 0 ||
        section >= static_cast<int>(headerLabels_.size()))
        return KaAny();
    return KaAny(headerLabels_[static_cast<std::size_t>(section)]);
}

KaItemFlags KaStandardItemModel::flags(const KaModelIndex& index) const {
    if (!isOwnIndex_(index))
        return 0;
    const KaStandardItem* item = nullptr;
    // An own index without an item is still a cell; one whose item is gone is nothing.
    if (index.internalPointer != nullptr && (item = itemFromIndex(index)) == nullptr)
        return 0;
    KaItemFlags result = ItemIsValid | ItemIsEnabled;
    if (item && item->editable_)
        result |= ItemIsEditable;
    return result;
}

// Column count and header labels are kept. The reset is announced once the new root is in place,
// so listeners that query at once see an empty tree.
void KaStandardItemModel::clear() {
    resetRoot_();
    modelReset();
}

// On success the tree owns the item; on false it stays with the caller. A null item stands for a
// blank cell, and the row is filled up with blank cells to the column count: with three columns,
// one item brings two new cells.
bool KaStandardItemModel::appendRow(KaStandardItem* item) {
    if (!root_)
        return false;
    // The root has no parent either, so it needs its own test to keep it from becoming its own
    // child.
    if (item && (item->parent_ != nullptr || item == root_.get()))
        return false;
    columnCount_ = std::max(columnCount_, 1);
    KaStandardItem::Row cells;
    cells.reserve(static_cast<std::size_t>(columnCount_));
    cells.push_back(item ? item : new KaStandardItem());
    while (static_cast<int>(cells.size()) < columnCount_)
        cells.push_back(new KaStandardItem());
    root_->adoptRow_(std::move(cells));
    modelReset();
    return true;
}

// Existing rows are not touched. Going from 1 to 3 columns leaves old rows one cell long, so
// index() is invalid at their columns 1 and 2; going back down keeps the surplus cells but gives
// no new index for them.
void KaStandardItemModel::setColumnCount(int columns) {
    columns = std::clamp(columns, 0, kMaxColumnCount);
    if (columns == columnCount_)
        return;
    columnCount_ = columns;
    modelReset();
}

void KaStandardItemModel::setHorizontalHeaderLabels(const KaList<KaString>& labels) {
    headerLabels_ = labels;
}

void KaStandardItemModel::sort(int column, KaSortOrder order) {
    // A column out of range leaves the order alone and announces nothing.
    if (column < 0 || !root_ || column >= columnCount_)
        return;
    sortChildren_(column, kaIsDescending(order));
    modelReset();
}

void KaStandardItemModel::sortChildren_(int column, bool descending) {
    // Each level's keys are taken once, then its rows are stable-sorted; the
    // walk keeps its own stack so that a deep tree stays off the call stack.
    static const KaString kEmpty;
    std::vector<KaStandardItem*> pending{root_.get()};
    std::vector<const KaString*> keys;
    std::vector<std::size_t> order;
    while (!pending.empty()) {
        KaStandardItem* item = pending.back();
        pending.pop_back();
        const std::size_t rows = item->rows_.size();
        if (rows > 1) {
            // Rows without a cell in the sort column keep the empty text as their key, so each row
            // can be compared.
            keys.assign(rows, &kEmpty);
            for (std::size_t row = 0; row < rows; ++row) {
                const KaStandardItem::Row& cells = item->rows_[row];
                if (static_cast<std::size_t>(column) < cells.size() && cells[static_cast<std::size_t>(column)])
                    keys[row] = &cells[static_cast<std::size_t>(column)]->text_;
            }
            order.resize(rows);
            std::iota(order.begin(), order.end(), std::size_t{0});
            // Row numbers are sorted instead of the rows, so the keys stay matched to their rows;
            // the stable sort leaves rows with equal keys in their former order.
            std::stable_sort(order.begin(), order.end(), [&keys, descending](std::size_t a, std::size_t b) {
                return ka::views::foldedKeyBefore(*keys[a], *keys[b], descending);
            });
            KaList<KaStandardItem::Row> sorted;
            sorted.reserve(rows);
            // An order of 1, 2, 0 makes old row 1 the first row and old row 0 the last. Only the
            // lists of pointers move; the items stay at their addresses, so nestedItems_ remains
            // valid.
            for (std::size_t from : order)
                sorted.push_back(std::move(item->rows_[from]));
            item->rows_ = std::move(sorted);
            // The numbers stored in the cells must match the new places, since itemFromIndex,
            // indexFromItem and parent() rely on them.
            item->renumberRows_();
        }
        // Cells of every column are visited, not just the sorted one, as any of them may hold
        // child rows.
        for (const KaStandardItem::Row& cells : item->rows_) {
            for (KaStandardItem* cell : cells) {
                if (cell && !cell->rows_.empty())
                    pending.push_back(cell);
            }
        }
    }
}
