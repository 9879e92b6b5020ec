#pragma once

#include "core/object/ISlotBase.h"

// A slot that takes one particular argument list; emission reaches slots through it.
template <typename... Args>
class ITypedSlot : public ISlotBase {
public:
    virtual void invokeRaw(Args... args) = 0;

    static const void* tag() {
        static const char kTag = 0;
        return &kTag;
    }

    // The slot as this argument list's interface, or null when it takes another list.
    static ITypedSlot* cast(ISlotBase* slot) {
        return slot && slot->argumentTag() == tag() ? static_cast<ITypedSlot*>(slot) : nullptr;
    }

protected:
    ITypedSlot() : ISlotBase(tag()) {}
};
