/*
 * Builds, checks and tears down a tree of cells in which each cell owns the cells of its child
 * rows. A new row is checked whole before any of its cells changes, so a refused row is left as it
 * was. Adopting it then writes parent, row and column into the cells and, under a model, registers
 * them there. Teardown moves cells with rows onto a work list instead of nesting destructor calls.
 */
#include "gui/views/KaStandardItem.h"

#include "gui/views/KaStandardItemModel.h"

#include <unordered_set>
#include <utility>
#include <vector>

KaStandardItem::KaStandardItem(const KaString& text) : text_(text) {}

KaStandardItem::~KaStandardItem() {
    // Childless cells are deleted at once; only cells with rows wait on the list.
    std::vector<KaStandardItem*> pending;
    const auto release = [&pending](KaStandardItem*& cell) {
        if (!cell)
            return;
        KaStandardItem* item = std::exchange(cell, nullptr);
        if (item->rows_.empty())
            delete item;
        else
            pending.push_back(item);
    };
    // Each row's list is freed as soon as its cells are, while its lines are still cached.
    for (Row& row : rows_) {
        for (KaStandardItem*& cell : row)
            release(cell);
        Row().swap(row);
    }
    while (!pending.empty()) {
        KaStandardItem* item = pending.back();
        pending.pop_back();
        for (Row& row : item->rows_) {
            for (KaStandardItem*& cell : row)
                release(cell);
        }
        // Each cell of these rows is already deleted or on the list, so dropping the rows loses no
        // item.
        item->rows_.clear();
        delete item; // childless now: its destructor does not descend
    }
}

void KaStandardItem::setEditText(const KaString& text) {
    editText_ = text;
    hasEditText_ = true;
}

KaStandardItem* KaStandardItem::child(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount())
        return nullptr;
    const Row& cells = rows_[static_cast<std::size_t>(row)];
    // Rows may differ in length, so the column is checked against this row's own cells.
    if (column >= static_cast<int>(cells.size()))
        return nullptr;
    return cells[static_cast<std::size_t>(column)];
}

bool KaStandardItem::appendRow(const Row& cells) {
    if (!canAdopt_(cells))
        return false;
    adoptRow_(cells);
    return true;
}

bool KaStandardItem::canAdopt_(const Row& cells) const {
    std::unordered_set<const KaStandardItem*> seen;
    for (const KaStandardItem* cell : cells) {
        if (!cell)
            continue;
        // The set catches a cell given twice in one row; the parent test cannot, as parents are
        // set only after the whole row has passed.
        if (cell->parent_ != nullptr || !seen.insert(cell).second)
            return false;
        if (cell->rows_.empty())
            continue; // a childless item is nobody's ancestor
        for (const KaStandardItem* ancestor = this; ancestor; ancestor = ancestor->parent_) {
            if (ancestor == cell)
                return false;
        }
    }
    return true;
}

void KaStandardItem::adoptRow_(Row cells) {
    const int rowNumber = rowCount();
    for (std::size_t column = 0; column < cells.size(); ++column) {
        if (KaStandardItem* cell = cells[column]) {
            cell->parent_ = this;
            cell->row_ = rowNumber;
            cell->column_ = static_cast<int>(column);
        }
    }
    // Registration compares each cell's parent with the root, so it must follow the loop above,
    // and it reads the cells, so it must precede the move below.
    if (model_ != nullptr)
        model_->registerItems_(cells);
    rows_.push_back(std::move(cells));
}

void KaStandardItem::renumberRows_() {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        Row& cells = rows_[row];
        for (std::size_t column = 0; column < cells.size(); ++column) {
            if (KaStandardItem* cell = cells[column]) {
                cell->parent_ = this;
                cell->row_ = static_cast<int>(row);
                cell->column_ = static_cast<int>(column);
            }
        }
    }
}
