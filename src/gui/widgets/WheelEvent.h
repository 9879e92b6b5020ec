#pragma once

#include "gui/widgets/Event.h"

// One wheel notch: delta +120 away from the user, -120 towards.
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
};
