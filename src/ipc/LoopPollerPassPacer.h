#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace ka::ipc::detail {

// Paces the wake-up passes of a process that delivered nothing. Any account can send
// content-free bytes to a wake-up address; without a pace each byte could buy a pass over
// every delivery task. A pass that delivered something was paid for by a peer that wrote
// into a shared object, and is never held back; a fruitless one spends credit, of which
// there is a burst's worth, coming back at one pass per spacing. Once it is spent, the next
// wake-up waits until one pass's credit is back: under a flood passes come once a
// spacing, whatever the number of bytes, and a real change waits at most that long.
class LoopPollerPassPacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Credit of one pass comes back per spacing; zero leaves every pass unpaced.
        std::chrono::microseconds spacing;
        // Fruitless passes that run at once after a quiet time.
        std::uint32_t burst;
    };

    static constexpr Settings kDefaultSettings{std::chrono::microseconds(10000), 16};

    explicit LoopPollerPassPacer(Settings settings = kDefaultSettings);

    // How long a wake-up that comes now waits before its pass; zero for at once.
    std::chrono::microseconds delayBeforePass(Clock::time_point now);
    // A wake-up pass ended; a fruitless one spends one pass's credit.
    void passEnded(Clock::time_point now, bool delivered);

    // Replaces the settings and restores the full credit (benchmarks compare with no pace).
    void reset(Settings settings);

private:
    void refillLocked_(Clock::time_point now);
    std::chrono::microseconds capacityLocked_() const { return settings_.spacing * settings_.burst; }

    std::mutex mutex_;
    Settings settings_;
    // Credit in time: a pass costs one spacing.
    std::chrono::microseconds credit_;
    Clock::time_point refilledAt_;
};

} // namespace ka::ipc::detail
