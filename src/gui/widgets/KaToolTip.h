#pragma once

#include "core/object/KaPointer.h"
#include "core/types/KaString.h"
#include "gui/widgets/KaWidget.h"

class KaTimer;
class KaCoreApplication;

// The process-wide controller of the delayed tip box shown over a window's widgets.
class KaToolTip {
public:
    class Popup;

    static KaToolTip& instance_();

    void handleMouseMove_(KaWidget* root, KaWidget* hovered, int x, int y);
    void hide_();

    Popup* popup() const;
    KaWidget* target() const { return target_.data(); }
    const KaString& text() const { return text_; }
    bool isPending() const;
    int delayMs() const { return delayMs_; }

private:
    KaToolTip() = default;
    void show_();
    KaTimer* timer_();
    static KaWidget* tipOwner_(KaWidget* start);

    KaPointer<KaWidget> root_;
    KaPointer<KaWidget> popup_;
    KaPointer<KaTimer> timer_ptr_;
    KaCoreApplication* timerApplication_ = nullptr; // the application the timer was made under
    KaPointer<KaWidget> target_;
    KaString text_;
    int cursorX_ = 0;
    int cursorY_ = 0;
    int delayMs_ = 700;
};
