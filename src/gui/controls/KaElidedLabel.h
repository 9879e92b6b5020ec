#pragma once

// A one-line label whose text gives way to its room: a text too wide ends in "…" with
// the whole text in its tool tip, and the label asks for no width of its own, so a long
// text never widens what holds it.

#include "gui/controls/KaLabel.h"

class ResizeEvent;

class KaElidedLabel : public KaLabel {
    KA_CLASS(KaElidedLabel, KaLabel)

public:
    explicit KaElidedLabel(const KaString& text = KaString(), KaWidget* parent = nullptr);
    ~KaElidedLabel() override;

    // The text the label stands for; what it draws (its Text) is this text fitted to its
    // width.
    void setWholeText(const KaString& text);
    const KaString& wholeText() const { return whole_; }

    KaSize minimumSizeHint() const override;
    void resizeEvent(ResizeEvent* event) override;
    void on_Font_changed(const KaFont& font) override;
    void on_StyleSheet_changed(const KaString& sheet) override;

private:
    void refit_();

    KaString whole_;
};
