#pragma once

#include "gui/widgets/Event.h"

// One wheel notch: delta +120 away from the user, -120 towards. A sideways notch (a
// tilted wheel, a touchpad's sideways swipe) has sideways set, +120 to the left.
class WheelEvent : public Event {
public:
    WheelEvent(int x_ = 0, int y_ = 0, int delta_ = 0) : Event(EventType::Wheel), x(x_), y(y_), delta(delta_) {}
    WheelEvent(const WheelEvent&) = default;

    KaEvent* clone() const override { return new WheelEvent(*this); }

    int x = 0;
    int y = 0;
    int globalX = 0;
    int globalY = 0;
    int delta = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool sideways = false;

    // Whether the turn scrolls along the horizontal axis: a sideways notch, or Shift
    // held over an upright wheel.
    bool horizontal() const { return sideways || shift; }
};
