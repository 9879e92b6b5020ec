#pragma once

#include <chrono>

// When a registry browser's discovery passes may run. Every process of a domain publishes
// the domain's change signal once a second while it holds rows, and any account can
// publish it in a loop; a pass (a registry snapshot and a check of every listed object)
// per change would cost a follower whatever the publishers chose. Passes are therefore at
// least an interval apart: the first change after a quiet interval is looked at once, and
// changes that come sooner are folded into one pass at the interval's end, so the last of
// them is seen within the interval.
class KaProxyObjectBrowserPace {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kDefaultInterval{400};

    explicit KaProxyObjectBrowserPace(std::chrono::milliseconds interval = kDefaultInterval) : interval_(interval) {}

    // A change came: true when a pass may run now; otherwise a pass is owed, due in
    // dueIn(now).
    bool changeArrived(Clock::time_point now) {
        if (!owed_ && (!ran_ || now - lastPass_ >= interval_))
            return true;
        owed_ = true;
        return false;
    }

    // A pass starts now; it looks at every change that came before it.
    void passStarts(Clock::time_point now) {
        ran_ = true;
        lastPass_ = now;
        owed_ = false;
    }

    bool owed() const { return owed_; }

    // How long until the owed pass may run; zero when it may run now.
    std::chrono::microseconds dueIn(Clock::time_point now) const {
        if (!ran_ || now - lastPass_ >= interval_)
            return std::chrono::microseconds(0);
        return std::chrono::ceil<std::chrono::microseconds>(lastPass_ + interval_ - now);
    }

    std::chrono::milliseconds interval() const { return interval_; }

private:
    std::chrono::milliseconds interval_;
    bool ran_ = false;
    bool owed_ = false;
    Clock::time_point lastPass_{};
};
