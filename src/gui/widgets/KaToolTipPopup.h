#pragma once

#include "gui/widgets/KaToolTip.h"

// The tip box: a fixed dark look, laid over the root widget's other children.
class KaToolTip::Popup : public KaWidget {
public:
    explicit Popup(KaWidget* parent);

    KaString className() const override { return "KaToolTip::Popup"; }
    KaList<KaString> classHierarchy() const override { return {"KaToolTip::Popup", "KaWidget", "KaObject"}; }
    void paintEvent(PaintEvent* event) override;
    KaSize sizeHint() const override { return {hintWidth, hintHeight}; }

    void updateMetrics_();

    KaString text;
    int hintWidth = 120;
    int hintHeight = 32;
};
