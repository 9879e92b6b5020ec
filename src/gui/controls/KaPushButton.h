#pragma once

#include "core/types/DrawTextFormat.h"
#include "core/types/KaFlagSet.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/widgets/KaWidget.h"

// The clickable button: Pressed while the mouse is held on it, clicked() on a release
// over it, and optionally a toggle (Checkable with its checked flag). It is a stop of
// Tab; with the focus, Return presses it, and Space holds it down until Space's release
// clicks it (unless the focus left meanwhile). A held key presses it once. A dialog's
// default button is the one Return presses there while no other button has the focus.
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

    // Presses the button as a click does: clicked(), then a checkable one toggles.
    void click();
    bool isDefault() const { return default_; }
    void setDefault(bool on) { default_ = on; }

    void clicked() { KA_EMIT(KaPushButton, clicked); }
    void toggled(bool checked) { KA_EMIT(KaPushButton, toggled, checked); }

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    void keyReleaseEvent(KeyEvent* event) override;
    void on_Focus_changed(const bool& focused) override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;

    static const char* const kDefaultStyleSheet;

private:
    bool contains_(const MouseEvent& event) const;
    void paintFocusMark_(PaintEvent* event, unsigned state) const;

    bool checked_ = false;
    bool default_ = false;
    // Space went down on this button and has not come up.
    bool spaceDown_ = false;
};
