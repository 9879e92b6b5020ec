/*
 * Arranges items along the horizontal axis: it reports orientation 1 and hands each rectangle
 * unchanged to the base class's applyBoxLayout_.
 */
#pragma once

#include "gui/widgets/KaBoxLayout.h"

// Places its items left to right.
class KaHorizontalLayout : public KaBoxLayout {
    KA_CLASS(KaHorizontalLayout, KaBoxLayout)
public:
    explicit KaHorizontalLayout(KaObject* parent = nullptr) : KaBoxLayout(parent) {}
    int primaryOrientation() const override { return 1; }
    void applyLayout(const KaRect& rect) override { applyBoxLayout_(rect); }
};
