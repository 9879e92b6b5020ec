#pragma once

#include "core/types/DrawTextFormat.h"
#include "core/types/KaFlagSet.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/widgets/KaWidget.h"

// The clickable button: Pressed while the mouse is held on it, clicked() on a release
// over it, and optionally a toggle (Checkable with its checked flag).
class KaPushButton : public KaWidget {
    KA_CLASS(KaPushButton, KaWidget)

public:
    explicit KaPushButton(const KaString& text = "PushButton", KaWidget* parent = nullptr);
    ~KaPushButton() override;

    KA_CONTROL_PROPERTY(KaPushButton, KaString, Text, "PushButton")
    KA_CONTROL_PROPERTY(KaPushButton, bool, Pressed, false)
    KA_CONTROL_PROPERTY(KaPushButton, bool, Checkable, false)
    KA_CONTROL_PROPERTY(KaPushButton, KaFlagSet<DrawTextFormat>, Alignment, KaFlagSet<DrawTextFormat>::Mask{37})

    const KaString& text() const { return getText(); }
    bool isChecked() const { return checked_; }

    void clicked() { KA_EMIT(KaPushButton, clicked); }
    void toggled(bool checked) { KA_EMIT(KaPushButton, toggled, checked); }

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;

    static const char* const kDefaultStyleSheet;

private:
    bool contains_(const MouseEvent& event) const;

    bool checked_ = false;
};
