/*
 * Box layout that reports 2 as its primary orientation and leaves the placing to the base's
 * applyBoxLayout_.
 */
#pragma once

#include "gui/widgets/KaBoxLayout.h"

// Places its items top to bottom.
class KaVerticalLayout : public KaBoxLayout {
    KA_CLASS(KaVerticalLayout, KaBoxLayout)
public:
    explicit KaVerticalLayout(KaObject* parent = nullptr) : KaBoxLayout(parent) {}
    int primaryOrientation() const override { return 2; }
    void applyLayout(const KaRect& rect) override { applyBoxLayout_(rect); }
};
