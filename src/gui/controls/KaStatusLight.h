#pragma once

#include "gui/widgets/KaWidget.h"

// A small round lamp: neutral (0 and any unknown state), green (1), amber (2), red (3).
class KaStatusLight : public KaWidget {
    KA_CLASS(KaStatusLight, KaWidget)

public:
    explicit KaStatusLight(KaWidget* parent = nullptr);
    ~KaStatusLight() override;

    void setState(int state);
    // The nominal size; the lamp itself always fills the widget's shorter side.
    void setDiameter(int diameter);
    int state() const { return state_; }
    int diameter() const { return diameter_; }

    void paintEvent(PaintEvent* event) override;
    KaSize sizeHint() const override;

    static const char* const kDefaultStyleSheet;

private:
    int state_ = 0;
    int diameter_ = 12;
};
