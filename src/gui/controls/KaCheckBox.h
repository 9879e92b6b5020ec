/*
 * Holds the state and the drawing measures of a check box: the current check state, the tristate
 * flag, the indicator's colour and size, and the gap beside it. The caption and the pressed flag
 * come from property macros, and text() reads the caption through the generated getter. The signal
 * methods hand their argument to KA_EMIT, with stateChanged passing the state as a plain int.
 * Painting, input and size hints are overrides of the base widget's virtual methods.
 */
#pragma once

#include "gui/controls/KaControlProperty.h"
#include "gui/widgets/KaWidget.h"

class StyleSheet;

// A square indicator followed by its caption, with a three-valued check state.
class KaCheckBox : public KaWidget {
    KA_CLASS(KaCheckBox, KaWidget)

public:
    enum CheckState : int { Unchecked = 0, PartiallyChecked = 1, Checked = 2 };

    explicit KaCheckBox(KaWidget* parent = nullptr);
    ~KaCheckBox() override;

    KA_CONTROL_PROPERTY(KaCheckBox, KaString, Text, "CheckBox")
    KA_CONTROL_PROPERTY(KaCheckBox, bool, Pressed, false)

    const KaString& text() const { return getText(); }
    CheckState checkState() const { return checkState_; }
    bool isTristate() const { return tristate_; }
    const KaColor& accentColor() const { return checkColor_; }
    int boxSize() const { return indicatorSize_; }
    int boxSpacing() const { return spacing_; }

    // Any value outside 0..2 counts as 0.
    void setCheckState(CheckState state);
    // Only the flag is written: no signal goes out, and a box standing at PartiallyChecked keeps
    // that state when the flag is cleared.
    void setTristate(bool tristate) { tristate_ = tristate; }
    void setBoxSize(int size);

    void stateChanged(int state) { KA_EMIT(KaCheckBox, stateChanged, state); }
    void toggled(bool checked) { KA_EMIT(KaCheckBox, toggled, checked); }
    void clicked(bool checked) { KA_EMIT(KaCheckBox, clicked, checked); }

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;

    static const char* const kDefaultStyleSheet;

private:
    bool contains_(const MouseEvent& event) const;
    CheckState nextState_() const;
    void readSheetColour_(StyleSheet* sheet, const char* key, KaColor& colour) const;

    CheckState checkState_ = Unchecked;
    bool tristate_ = false;
    KaColor checkColor_{0, 120, 215};
    int indicatorSize_ = 18;
    int spacing_ = 10;
};
