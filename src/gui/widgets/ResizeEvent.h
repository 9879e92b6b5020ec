/*
 * Carries a widget's new width and height in a Resize event; clone() returns a separate heap copy.
 */
#pragma once

#include "gui/widgets/Event.h"

// The widget's new size.
class ResizeEvent : public Event {
public:
    ResizeEvent(int width_, int height_) : Event(EventType::Resize), width(width_), height(height_) {}
    ResizeEvent(const ResizeEvent&) = default;

    KaEvent* clone() const override { return new ResizeEvent(*this); }

    int width = 0;
    int height = 0;
};
