#include "ipc/LoopPollerPassPacer.h"

#include <algorithm>

namespace ka::ipc::detail {

LoopPollerPassPacer::LoopPollerPassPacer(Settings settings)
    : settings_(settings), credit_(capacityLocked_()), refilledAt_() {}

std::chrono::microseconds LoopPollerPassPacer::delayBeforePass(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    refillLocked_(now);
    if (credit_ >= settings_.spacing)
        return std::chrono::microseconds(0);
    return settings_.spacing - credit_;
}

void LoopPollerPassPacer::passEnded(Clock::time_point now, bool delivered) {
    std::lock_guard lock(mutex_);
    refillLocked_(now);
    if (!delivered)
        credit_ = std::max(std::chrono::microseconds(0), credit_ - settings_.spacing);
}

void LoopPollerPassPacer::reset(Settings settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    credit_ = capacityLocked_();
    refilledAt_ = Clock::time_point();
}

void LoopPollerPassPacer::refillLocked_(Clock::time_point now) {
    // The first use starts from a full credit.
    if (refilledAt_ == Clock::time_point()) {
        refilledAt_ = now;
        return;
    }
    if (now <= refilledAt_)
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - refilledAt_);
    credit_ = std::min(capacityLocked_(), credit_ + elapsed);
    // What the cast cut off counts towards the next refill.
    refilledAt_ += elapsed;
}

} // namespace ka::ipc::detail
