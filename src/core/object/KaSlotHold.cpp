#include "core/object/KaSlotHold.h"

#include <atomic>
#include <cstdint>

// The calls of one slot in flight: started (by senders, who hold an owner) less ended
// (by receivers, less one per copy of a call). When the last owner goes it adds
// kAllEnded - started to the ended count once, so the count reaches kAllEnded exactly
// when the last call ends, whichever side comes last; every side tests only the value
// its own addition returned, so nothing is read of a slot another side may be deleting.
struct KaSlotFlights {
    static constexpr std::uint64_t kAllEnded = std::uint64_t{1} << 62;

    alignas(64) std::atomic<std::uint64_t> started{0};
    alignas(64) std::atomic<std::uint64_t> ended{0};
};

void KaSlotHold::destroy_(ISlotBase* slot, KaSlotFlights* flights) {
    delete flights;
    delete slot;
}

KaSlotFlights* KaSlotHold::flightsOf_(ISlotBase* slot) {
    KaSlotFlights* flights = slot->flights_.load(std::memory_order_acquire);
    if (flights != nullptr)
        return flights;
    // Made on the first queued call; senders of other threads may race to it.
    auto* made = new KaSlotFlights();
    if (slot->flights_.compare_exchange_strong(flights, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return flights;
}

void KaSlotHold::Deleter::operator()(ISlotBase* slot) const noexcept {
    releaseOwned_(slot);
}

void KaSlotHold::releaseOwned_(ISlotBase* slot) noexcept {
    KaSlotFlights* flights = slot->flights_.load(std::memory_order_acquire);
    if (flights == nullptr) {
        delete slot; // never queued
        return;
    }
    // Every start happened before its sender let go of its owner, so this is final.
    const std::uint64_t started = flights->started.load(std::memory_order_relaxed);
    if (flights->ended.fetch_add(KaSlotFlights::kAllEnded - started, std::memory_order_acq_rel) == started)
        destroy_(slot, flights);
}

std::shared_ptr<ISlotBase> KaSlotHold::own(ISlotBase* slot) {
    if (slot != nullptr)
        slot->callsCounted_ = true;
    return std::shared_ptr<ISlotBase>(slot, Deleter{}); // deletes the slot if the control block cannot be made
}

KaSlotHold::KaSlotHold(const std::shared_ptr<ISlotBase>& slot) {
    ISlotBase* raw = slot.get();
    if (raw == nullptr)
        return;
    if (!raw->callsCounted_) {
        holdShared_(slot);
        return;
    }
    bits_ = reinterpret_cast<std::uintptr_t>(raw);
    flightsOf_(raw)->started.fetch_add(1, std::memory_order_relaxed);
}

void KaSlotHold::holdShared_(const std::shared_ptr<ISlotBase>& slot) {
    bits_ = reinterpret_cast<std::uintptr_t>(new std::shared_ptr<ISlotBase>(slot)) | kSharedBit;
}

KaSlotHold::KaSlotHold(const KaSlotHold& other) {
    if (other.isShared_()) {
        holdShared_(*other.sharedOwner_());
        return;
    }
    bits_ = other.bits_;
    // The copied call is still in flight, so the slot stays: the copy counts as one
    // more call not ended, valid also once the last owner has gone.
    if (ISlotBase* slot = get())
        slot->flights_.load(std::memory_order_relaxed)->ended.fetch_sub(1, std::memory_order_relaxed);
}

KaSlotHold::KaSlotHold(KaSlotHold&& other) noexcept : bits_(other.bits_) {
    other.bits_ = 0;
}

KaSlotHold::~KaSlotHold() {
    if (isShared_()) {
        delete sharedOwner_();
        return;
    }
    ISlotBase* slot = get();
    if (slot == nullptr)
        return;
    KaSlotFlights* flights = slot->flights_.load(std::memory_order_relaxed);
    if (flights->ended.fetch_add(1, std::memory_order_acq_rel) + 1 == KaSlotFlights::kAllEnded)
        destroy_(slot, flights);
}
