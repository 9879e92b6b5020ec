#pragma once

#include "gui/widgets/KaWidget.h"

// The window of a scroll area onto its content: paints its children only inside its
// own rectangle, since the content is larger than it and placed at negative offsets.
class KaScrollAreaViewport : public KaWidget {
    KA_CLASS(KaScrollAreaViewport, KaWidget)

public:
    explicit KaScrollAreaViewport(KaWidget* parent = nullptr);
    ~KaScrollAreaViewport() override;

    void paintEvent(PaintEvent* event) override;
};
