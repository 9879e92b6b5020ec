#pragma once

// A one-line label whose text gives way to its room: a text too wide ends in "…" with
// the whole text in its tool tip, and the label asks for no width of its own, so a
// long name never widens the card it sits in.

#include "gui/controls/KaLabel.h"

class ResizeEvent;

class VpnElidedLabel : public KaLabel {
    KA_CLASS(VpnElidedLabel, KaLabel)

public:
    explicit VpnElidedLabel(const KaString& text = KaString(), KaWidget* parent = nullptr);
    ~VpnElidedLabel() override;

    // The text the label stands for; what it draws is this text fitted to its width.
    void setWholeText(const KaString& text);
    const KaString& wholeText() const { return whole_; }

    KaSize minimumSizeHint() const override;
    void resizeEvent(ResizeEvent* event) override;

private:
    void refit_();

    KaString whole_;
};
