#pragma once

#include "gui/widgets/Event.h"

// A mouse press, double click, move or release; x and y are in the receiver's
// coordinates. Button: 1 left, 2 right, 3 middle, 4 any other, 0 for moves.
class MouseEvent : public Event {
public:
    explicit MouseEvent(EventType type, int x_ = 0, int y_ = 0, int button_ = 0)
        : Event(type), x(x_), y(y_), button(button_) {}
    MouseEvent(const MouseEvent&) = default;

    KaEvent* clone() const override { return new MouseEvent(*this); }

    // The button that clicks: buttons, boxes, tabs and rows act on it alone.
    static constexpr int LeftButton = 1;

    int x = 0;
    int y = 0;
    int button = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    // 2 for both events of a double click's second press (the double click, then its
    // press), 1 for any other press or release, 0 for moves and events made by hand.
    int clickCount = 0;
    int globalX = 0;
    int globalY = 0;
    int deltaX = 0;
    int deltaY = 0;
    double speedX = 0.0;
    double speedY = 0.0;
};
