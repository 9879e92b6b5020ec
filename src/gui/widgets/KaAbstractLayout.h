#pragma once

#include "core/object/KaObject.h"
#include "gui/widgets/KaSize.h"

// What a widget needs of its layout: laying out its items and the size hints.
class KaAbstractLayout : public KaObject {
    KA_CLASS(KaAbstractLayout, KaObject)
public:
    explicit KaAbstractLayout(KaObject* parent = nullptr) : KaObject(parent) {}

    virtual void updateGeometry() = 0;
    virtual KaSize sizeHint() const = 0;
    virtual KaSize minimumSizeHint() const = 0;
};
