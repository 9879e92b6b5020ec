#pragma once

#include <atomic>

struct KaSlotFlights;

// Root of the slot family: the callable end of one connection. Connection lists hold
// slots through shared pointers to this class.
class ISlotBase {
public:
    virtual ~ISlotBase() = default;

    // The object the slot acts for (its KaObject address), or null for a free slot.
    // Reads one field and takes no lock: it is called under the sender's connection lock.
    virtual const void* receiverRaw() const = 0;

    // Identifies the argument list the slot takes (one tag per ITypedSlot instance), so
    // emission can test it without a dynamic cast.
    const void* argumentTag() const { return argumentTag_; }

protected:
    explicit ISlotBase(const void* argumentTag) : argumentTag_(argumentTag) {}
    ISlotBase(const ISlotBase&) = delete;
    ISlotBase& operator=(const ISlotBase&) = delete;

private:
    friend class KaSlotHold;

    const void* argumentTag_;
    // Calls in flight, for a slot owned through KaSlotHold::own (made on first need).
    std::atomic<KaSlotFlights*> flights_{nullptr};
    bool callsCounted_ = false;
};
