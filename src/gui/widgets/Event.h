#pragma once

#include "core/object/KaEvent.h"
#include "gui/widgets/EventType.h"

// Base of every GUI event record, and itself the record of Show and Hide.
// Records are plain values built on the sender's stack.
class Event : public KaEvent {
public:
    explicit Event(std::int32_t type) : KaEvent(type) {}
    explicit Event(EventType type) : KaEvent(eventTypeNumber(type)) {}

    KaEvent* clone() const override { return new Event(*this); }

protected:
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;
};
