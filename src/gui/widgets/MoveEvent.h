#pragma once

#include "gui/widgets/Event.h"

// The widget's new position relative to its parent widget (absolute without one).
class MoveEvent : public Event {
public:
    MoveEvent(int x_, int y_) : Event(EventType::Move), x(x_), y(y_) {}
    MoveEvent(const MoveEvent&) = default;

    KaEvent* clone() const override { return new MoveEvent(*this); }

    int x = 0;
    int y = 0;
};
