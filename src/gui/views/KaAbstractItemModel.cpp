/*
 * Gives the default answers for models that implement just the pure virtual calls: edits are
 * refused, headers are empty, sorting does nothing, and only a valid index counts as enabled.
 */
#include "gui/views/KaAbstractItemModel.h"

KaAbstractItemModel::KaAbstractItemModel(KaObject* parent) : KaObject(parent) {}

KaAbstractItemModel::~KaAbstractItemModel() = default;

bool KaAbstractItemModel::setData(const KaModelIndex&, const KaAny&, int) {
    return false;
}

KaAny KaAbstractItemModel::headerData(int, KaOrientation, int) const {
    return KaAny();
}

void KaAbstractItemModel::sort(int, KaSortOrder) {}

KaItemFlags KaAbstractItemModel::flags(const KaModelIndex& index) const {
    if (!index.isValid())
        return 0;
    return ItemIsValid | ItemIsEnabled;
}
