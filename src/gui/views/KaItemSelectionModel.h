#pragma once

#include "core/object/KaPointer.h"
#include "gui/views/KaAbstractItemModel.h"
#include "gui/views/KaModelIndexSet.h"

// The current index, the anchor of range selection and the selected indexes
// of one model, in the order they were added. A hash beside the list makes
// isSelected constant time. The model is held guarded: a destroyed model
// reads as none.
class KaItemSelectionModel : public KaObject {
    KA_CLASS(KaItemSelectionModel, KaObject)

public:
    explicit KaItemSelectionModel(KaAbstractItemModel* model = nullptr, KaObject* parent = nullptr);
    ~KaItemSelectionModel() override;

    KaAbstractItemModel* model() const { return model_.data(); }
    const KaModelIndex& currentIndex() const { return currentIndex_; }
    const KaModelIndex& anchorIndex() const { return anchorIndex_; }
    const KaList<KaModelIndex>& selectedIndexes() const { return selectedIndexes_; }

    // Moves the current index; with select, the selection becomes the index
    // alone; with setAnchor, the anchor follows (after currentChanged).
    void setCurrentIndex(const KaModelIndex& index, bool select, bool setAnchor);
    // Adds or removes one index without touching the current or anchor index.
    void select(const KaModelIndex& index, bool on);
    // Moves only the anchor of range selections; nothing is emitted.
    void setAnchorIndex(const KaModelIndex& index) { anchorIndex_ = index; }
    bool isSelected(const KaModelIndex& index) const;
    // Replaces the whole selection (invalid and repeated entries are left out)
    // and emits selectionChanged once.
    void setSelectedIndexes(const KaList<KaModelIndex>& indexes);
    void setModel(KaAbstractItemModel* model);

    // Signals.
    void currentChanged(const KaModelIndex& current, const KaModelIndex& previous) {
        KA_EMIT(KaItemSelectionModel, currentChanged, current, previous);
    }
    void selectionChanged() { KA_EMIT(KaItemSelectionModel, selectionChanged); }
    void modelChanged() { KA_EMIT(KaItemSelectionModel, modelChanged); }

private:
    void clearSelection_();
    void appendSelected_(const KaModelIndex& index);

    KaPointer<KaAbstractItemModel> model_;
    KaModelIndex currentIndex_;
    KaModelIndex anchorIndex_;
    KaList<KaModelIndex> selectedIndexes_;
    KaModelIndexSet selectedSet_;
};
