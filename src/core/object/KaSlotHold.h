#pragma once

#include "core/object/ISlotBase.h"

#include <cstdint>
#include <memory>

// Keeps a slot alive for one queued call. A slot owned through own() counts its calls
// in flight on two cache lines of its own, one raised by the senders and one by the
// receivers, so a call does not move the slot's shared count between the two threads;
// its destruction still waits for the last of its owners and of its calls, on the
// thread that ends it, as with a shared count. Other slots are held by a shared count
// kept on the heap, so that a hold is one word and a queued call's record fits a line.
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

    ISlotBase* get() const { return isShared_() ? sharedOwner_()->get() : reinterpret_cast<ISlotBase*>(bits_); }

private:
    // The low bit marks a heap-kept shared owner; slots and owners are word aligned.
    static constexpr std::uintptr_t kSharedBit = 1;

    bool isShared_() const { return (bits_ & kSharedBit) != 0; }
    std::shared_ptr<ISlotBase>* sharedOwner_() const {
        return reinterpret_cast<std::shared_ptr<ISlotBase>*>(bits_ & ~kSharedBit);
    }
    void holdShared_(const std::shared_ptr<ISlotBase>& slot);

    static KaSlotFlights* flightsOf_(ISlotBase* slot);
    static void releaseOwned_(ISlotBase* slot) noexcept;
    static void destroy_(ISlotBase* slot, KaSlotFlights* flights);

    // A counted slot, or (kSharedBit set) the shared owner of a slot that does not count its calls.
    std::uintptr_t bits_ = 0;
};

// A queued call with one word-sized argument fits one cache line with its hold.
static_assert(sizeof(KaSlotHold) == sizeof(void*));
