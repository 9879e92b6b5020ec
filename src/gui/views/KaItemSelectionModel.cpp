/*
 * Tracks the current index, the range anchor and the selection of a model. The selection lives in
 * an ordered list and a hash set that must hold the same indexes, so each change updates both
 * before selectionChanged goes out.
 */
#include "gui/views/KaItemSelectionModel.h"

#include <algorithm>

KaItemSelectionModel::KaItemSelectionModel(KaAbstractItemModel* model, KaObject* parent)
    : KaObject(parent), model_(model) {}

KaItemSelectionModel::~KaItemSelectionModel() = default;

void KaItemSelectionModel::clearSelection_() {
    selectedIndexes_.clear();
    selectedSet_.clear();
}

// Does not check for repeats: callers first clear the selection or test the set, or the list would
// hold an index twice.
void KaItemSelectionModel::appendSelected_(const KaModelIndex& index) {
    selectedIndexes_.push_back(index);
    selectedSet_.insert(index);
}

void KaItemSelectionModel::setCurrentIndex(const KaModelIndex& index, bool select, bool setAnchor) {
    // Leaves early only if nothing would change; the anchor then stays put even with setAnchor.
    // Otherwise currentChanged is emitted even when current and previous are equal.
    if (index == currentIndex_) {
        if (!select)
            return;
        if (selectedIndexes_.size() == 1 && selectedIndexes_.front() == index)
            return;
    }
    const KaModelIndex previous = currentIndex_;
    currentIndex_ = index;
    // Listeners run here while the selection and anchor still hold their old values.
    currentChanged(currentIndex_, previous);
    if (!select) {
        if (setAnchor)
            anchorIndex_ = index;
        return;
    }
    const bool hadSelection = !selectedIndexes_.empty();
    clearSelection_();
    // An invalid index selects nothing, so selecting it just clears the selection.
    const bool appended = index.isValid();
    if (appended)
        appendSelected_(index);
    if (setAnchor)
        anchorIndex_ = index;
    if (hadSelection || appended)
        selectionChanged();
}

void KaItemSelectionModel::select(const KaModelIndex& index, bool on) {
    if (!index.isValid())
        return;
    if (on) {
        if (selectedSet_.contains(index))
            return;
        appendSelected_(index);
        selectionChanged();
        return;
    }
    if (!selectedSet_.erase(index))
        return;
    // The set held the index, so find() cannot return end(), which erase() must not be given.
    selectedIndexes_.erase(std::find(selectedIndexes_.begin(), selectedIndexes_.end(), index));
    selectionChanged();
}

bool KaItemSelectionModel::isSelected(const KaModelIndex& index) const {
    return index.isValid() && selectedSet_.contains(index);
}

void KaItemSelectionModel::setSelectedIndexes(const KaList<KaModelIndex>& indexes) {
    // The argument must not be this model's own selectedIndexes(), which is emptied here before
    // the loop reads it.
    selectedIndexes_.clear();
    selectedIndexes_.reserve(indexes.size());
    selectedSet_.clearFor(indexes.size());
    for (const KaModelIndex& index : indexes) {
        // insert() refuses repeats, so A, B, A is stored as A, B.
        if (index.isValid() && selectedSet_.insert(index))
            selectedIndexes_.push_back(index);
    }
    selectionChanged();
}

void KaItemSelectionModel::setModel(KaAbstractItemModel* model) {
    if (model_.data() == model)
        return;
    model_ = model;
    const bool hadSelection = !selectedIndexes_.empty();
    // All indexes are reset before any signal, so listeners never see ones from the previous
    // model; modelChanged comes last.
    if (currentIndex_.isValid()) {
        const KaModelIndex previous = currentIndex_;
        currentIndex_ = KaModelIndex();
        anchorIndex_ = KaModelIndex();
        clearSelection_();
        currentChanged(currentIndex_, previous);
        if (hadSelection)
            selectionChanged();
    } else {
        currentIndex_ = KaModelIndex();
        anchorIndex_ = KaModelIndex();
        if (hadSelection) {
            clearSelection_();
            selectionChanged();
        }
    }
    modelChanged();
}
