#pragma once

#include "core/object/KaObject.h"
#include "core/types/KaAny.h"
#include "gui/views/KaItemDataRole.h"
#include "gui/views/KaItemFlag.h"
#include "gui/views/KaModelIndex.h"
#include "gui/views/KaOrientation.h"
#include "gui/views/KaSortOrder.h"

// The contract between data and views: a tree of rows and columns whose items
// answer values per role. Every structural change is announced with modelReset.
class KaAbstractItemModel : public KaObject {
    KA_CLASS(KaAbstractItemModel, KaObject)

public:
    explicit KaAbstractItemModel(KaObject* parent = nullptr);
    ~KaAbstractItemModel() override;

    // The object tree's parent stays reachable beside the item parent below.
    using KaObject::parent;

    virtual KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const = 0;
    virtual KaModelIndex parent(const KaModelIndex& index) const = 0;
    virtual int rowCount(const KaModelIndex& parent = KaModelIndex()) const = 0;
    virtual int columnCount(const KaModelIndex& parent = KaModelIndex()) const = 0;
    virtual KaAny data(const KaModelIndex& index, int role = DisplayRole) const = 0;
    virtual bool setData(const KaModelIndex& index, const KaAny& value, int role = EditRole);
    virtual KaAny headerData(int section, KaOrientation orientation, int role = DisplayRole) const;
    virtual void sort(int column, KaSortOrder order = AscendingOrder);
    virtual KaItemFlags flags(const KaModelIndex& index) const;

    // Signals.
    void dataChanged(const KaModelIndex& topLeft, const KaModelIndex& bottomRight) {
        KA_EMIT(KaAbstractItemModel, dataChanged, topLeft, bottomRight);
    }
    void modelReset() { KA_EMIT(KaAbstractItemModel, modelReset); }

protected:
    // Whether the index is a valid one made by this model.
    bool isOwnIndex_(const KaModelIndex& index) const { return index.isValid() && index.model == this; }
};
