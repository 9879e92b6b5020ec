#pragma once

#include "gui/controls/KaControlProperty.h"
#include "gui/controls/KaFrame.h"

class KaLineEdit;
class KeyEvent;
class MouseEvent;
class ResizeEvent;

// An integer between a minimum and a maximum: an inner line edit for typing and two
// arrow buttons that step. Return or leaving the field commits; Escape restores.
class KaSpinBox : public KaFrame {
    KA_CLASS(KaSpinBox, KaFrame)

public:
    // One of the two arrows; pressed look and clicked() on a release over it.
    class ArrowButton : public KaWidget {
        KA_CLASS(ArrowButton, KaWidget)

    public:
        ArrowButton(KaSpinBox* spinBox, int direction, KaWidget* parent);
        ~ArrowButton() override;

        KA_CONTROL_PROPERTY(ArrowButton, bool, Pressed, false)

    public:
        void clicked() { KA_EMIT(ArrowButton, clicked); }
        int direction() const { return direction_; }
        KaSpinBox* spinBox() const { return spinBox_; }

        // A colour of the "KaSpinBox" rule in the sheet; the default with alpha 1.0
        // when the sheet, the key or a parseable value is missing.
        KaColor arrowColor(const StyleSheet* sheet, const KaString& key, const KaColor& fallback,
                           float* alpha = nullptr) const;

        void paintEvent(PaintEvent* event) override;
        void mousePressEvent(MouseEvent* event) override;
        void mouseReleaseEvent(MouseEvent* event) override;
        void disabledInHierarchy_() override;

    private:
        bool contains_(const MouseEvent& event) const;
        static KaColor sheetColor_(const StyleSheet* sheet, const KaString& key, const KaColor& fallback, float* alpha);

        int direction_ = 0;
        KaSpinBox* spinBox_ = nullptr;
    };

    explicit KaSpinBox(KaWidget* parent = nullptr);
    ~KaSpinBox() override;

    void setValue(int value);
    // Stores both bounds (a reversed pair is swapped) and limits the value to them.
    void setRange(int minimum, int maximum);
    void setSingleStep(int step);
    void updateTextFromValue();
    void commitEdit();
    void updateLayout();
    void resolveFrameMetrics_(int& borderWidth, int& topRightRadius, int& bottomRightRadius);

    int value() const { return value_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int singleStep() const { return singleStep_; }
    KaLineEdit* lineEdit() const { return lineEdit_; }
    ArrowButton* upButton() const { return upButton_; }
    ArrowButton* downButton() const { return downButton_; }

    void valueChanged(int value) { KA_EMIT(KaSpinBox, valueChanged, value); }

    void paintEvent(PaintEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    void resizeEvent(ResizeEvent* event) override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;

    // Decimal digits with one optional leading sign; false for anything else or a
    // number outside 32 bits.
    static bool parseDecimal(const KaString& text, int& out);

private:
    void step_(int direction);
    void filterText_(const KaString& text);
    void selectFieldText_();
    int borderWidth_() const;

    KaLineEdit* lineEdit_ = nullptr;
    ArrowButton* upButton_ = nullptr;
    ArrowButton* downButton_ = nullptr;
    int minimum_ = 0;
    int maximum_ = 99;
    int value_ = 0;
    int singleStep_ = 1;
    int buttonWidth_ = 28;
    bool updatingText_ = false;
    KaColor accentColor_{59, 130, 246};
};
