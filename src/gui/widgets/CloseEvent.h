#pragma once

#include "gui/widgets/Event.h"

// A close request; accepted unless the receiver refuses it.
class CloseEvent : public Event {
public:
    CloseEvent() : Event(EventType::Close) { setAccepted(true); }
    CloseEvent(const CloseEvent&) = default;

    KaEvent* clone() const override { return new CloseEvent(*this); }
};
