#pragma once

#include "core/object/ISlotBase.h"

#include <memory>

// Keeps a slot alive for one queued call. A slot owned through own() counts its calls
// in flight on two cache lines of its own, one raised by the senders and one by the
// receivers, so a call does not move the slot's shared count between the two threads;
// its destruction still waits for the last of its owners and of its calls, on the
// thread that ends it, as with a shared count. Other slots are held by a shared count.
class KaSlotHold {
public:
    // Deletes the slot once its calls in flight have ended too.
    struct Deleter {
        void operator()(ISlotBase* slot) const noexcept;
    };

    // The owning pointer of a new slot whose calls are counted this way.
    static std::shared_ptr<ISlotBase> own(ISlotBase* slot);

    explicit KaSlotHold(const std::shared_ptr<ISlotBase>& slot);
    KaSlotHold(const KaSlotHold& other);
    KaSlotHold(KaSlotHold&& other) noexcept;
    KaSlotHold& operator=(const KaSlotHold&) = delete;
    KaSlotHold& operator=(KaSlotHold&&) = delete;
    ~KaSlotHold();

    ISlotBase* get() const { return slot_; }

private:
    static KaSlotFlights* flightsOf_(ISlotBase* slot);
    static void releaseOwned_(ISlotBase* slot) noexcept;
    static void destroy_(ISlotBase* slot, KaSlotFlights* flights);

    ISlotBase* slot_ = nullptr;
    std::shared_ptr<ISlotBase> shared_; // only for a slot that does not count its calls
};
