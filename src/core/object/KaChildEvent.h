#pragma once

#include "core/object/KaEvent.h"

class KaObject;

// Tells a parent that a child was added (type 3) or removed (type 4).
class KaChildEvent : public KaEvent {
public:
    KaChildEvent(std::int32_t type, KaObject* child) : KaEvent(type), child_(child) {}

    KaEvent* clone() const override { return new KaChildEvent(*this); }

    KaObject* child() const { return child_; }
    bool added() const { return type() == ChildAdded; }
    bool removed() const { return type() == ChildRemoved; }

private:
    KaChildEvent(const KaChildEvent&) = default;

    KaObject* child_;
};
