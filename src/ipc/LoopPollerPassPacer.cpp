/*
 * Keeps two balances of time, quick and sustained, that grow with the clock and shrink by one
 * spacing for a pass that delivered nothing. A caller asks delayBeforePass() before a pass and
 * reports to passEnded() after it; asking spends nothing. Both refill first under the same mutex,
 * so the balances are current when read or spent.
 */
#include "ipc/LoopPollerPassPacer.h"

#include <algorithm>

namespace ka::ipc::detail {

LoopPollerPassPacer::LoopPollerPassPacer(Settings settings) : refilledAt_() {
    reset(settings);
}

std::chrono::microseconds LoopPollerPassPacer::delayBeforePass(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    refillLocked_(now);
    return std::max(quick_.wait(), sustained_.wait());
}

void LoopPollerPassPacer::passEnded(Clock::time_point now, bool delivered) {
    std::lock_guard lock(mutex_);
    refillLocked_(now);
    if (delivered)
        return;
    quick_.spend();
    sustained_.spend();
}

void LoopPollerPassPacer::reset(Settings settings) {
    std::lock_guard lock(mutex_);
    quick_ = Credit{settings.spacing, settings.burst, {}};
    // Without a quick pace there is no pace at all.
    const bool sustained = settings.spacing.count() > 0 && settings.sustainedSpacing.count() > 0;
    // An empty Credit has zero spacing, so its wait() is zero and the quick credit alone decides.
    sustained_ = sustained ? Credit{settings.sustainedSpacing, settings.sustainedBurst, {}} : Credit{};
    quick_.fill();
    sustained_.fill();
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
    quick_.add(elapsed);
    sustained_.add(elapsed);
    // What the cast cut off counts towards the next refill.
    refilledAt_ += elapsed;
}

std::chrono::microseconds LoopPollerPassPacer::Credit::wait() const {
    if (spacing.count() == 0 || left >= spacing)
        return std::chrono::microseconds(0);
    // With a spacing of 10000 us and 4000 us left, the pass waits 6000 us.
    return spacing - left;
}

void LoopPollerPassPacer::Credit::add(std::chrono::microseconds elapsed) {
    left = std::min(capacity(), left + elapsed);
}

void LoopPollerPassPacer::Credit::spend() {
    // Stopping at zero leaves no debt to lengthen later waits.
    left = std::max(std::chrono::microseconds(0), left - spacing);
}

} // namespace ka::ipc::detail
