#pragma once

#include "core/object/KaEvent.h"

// Posted by deleteLater; KaObject::event deletes its receiver when it arrives.
class KaDeferredDeleteEvent : public KaEvent {
public:
    KaDeferredDeleteEvent() : KaEvent(DeferredDelete) {}

    KaEvent* clone() const override { return new KaDeferredDeleteEvent(*this); }

private:
    KaDeferredDeleteEvent(const KaDeferredDeleteEvent&) = default;
};
