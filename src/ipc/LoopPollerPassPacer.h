#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace ka::ipc::detail {

// Paces the wake-up passes of a process that delivered nothing. Any account can send
// content-free bytes to a wake-up address; without a pace each byte could buy a pass over
// every delivery task. A pass that delivered something was paid for by a peer that wrote
// into a shared object, and spends nothing; a fruitless one spends credit of two kinds.
// The quick credit covers the odd fruitless pass of real traffic (a burst's worth, coming
// back at one pass per spacing); the sustained credit, coming back far more slowly, is
// what a flood that outlasts the quick burst lives on. Once either is spent, the next
// wake-up waits until one pass's credit of both is back: under a long flood passes come
// once a sustained spacing, whatever the number of bytes, and a real change waits at most
// that long.
class LoopPollerPassPacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Quick credit: one pass comes back per spacing, up to the burst; a spacing of zero
        // leaves every pass unpaced.
        std::chrono::microseconds spacing;
        std::uint32_t burst;
        // Sustained credit, likewise; a spacing of zero leaves only the quick pace.
        std::chrono::microseconds sustainedSpacing{0};
        std::uint32_t sustainedBurst = 0;
    };

    // 16 at once, then one each 10 ms until 32 were spent (about 0.2 s of a flood), then
    // one each 50 ms while it lasts: a flood costs a process 20 passes a second.
    static constexpr Settings kDefaultSettings{std::chrono::microseconds(10000), 16, std::chrono::microseconds(50000),
                                               32};

    explicit LoopPollerPassPacer(Settings settings = kDefaultSettings);

    // How long a wake-up that comes now waits before its pass; zero for at once.
    std::chrono::microseconds delayBeforePass(Clock::time_point now);
    // A wake-up pass ended; a fruitless one spends one pass's credit of each kind.
    void passEnded(Clock::time_point now, bool delivered);

    // Replaces the settings and restores the full credit (benchmarks compare with no pace).
    void reset(Settings settings);

private:
    // Credit in time: a pass costs one spacing.
    struct Credit {
        std::chrono::microseconds spacing{0};
        std::uint32_t burst = 0;
        std::chrono::microseconds left{0};

        std::chrono::microseconds capacity() const { return spacing * burst; }
        std::chrono::microseconds wait() const;
        void fill() { left = capacity(); }
        void add(std::chrono::microseconds elapsed);
        void spend();
    };

    void refillLocked_(Clock::time_point now);

    std::mutex mutex_;
    Credit quick_;
    Credit sustained_;
    Clock::time_point refilledAt_;
};

} // namespace ka::ipc::detail
