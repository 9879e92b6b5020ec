/*
 * Declares a text widget whose text and alignment are registered properties, with a change hook
 * for each that repaints it. Painting and size hints read the current values through the generated
 * getters, so no separate copy of the text or the measured size is kept here.
 */
#pragma once

#include "core/types/DrawTextFormat.h"
#include "core/types/KaFlagSet.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/widgets/KaWidget.h"

// One line of text drawn by the shared control painter; no click behaviour.
class KaLabel : public KaWidget {
    KA_CLASS(KaLabel, KaWidget)

public:
    explicit KaLabel(const KaString& text = "Label", KaWidget* parent = nullptr);
    ~KaLabel() override;

    KA_CONTROL_PROPERTY(KaLabel, KaString, Text, "Label")
    KA_CONTROL_PROPERTY(KaLabel, KaFlagSet<DrawTextFormat>, Alignment, KaFlagSet<DrawTextFormat>::Mask{36})

    const KaString& text() const { return getText(); }
    const KaFlagSet<DrawTextFormat>& alignment() const { return getAlignment(); }

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;
};
