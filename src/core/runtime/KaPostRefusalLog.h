#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Turns the refusals of a saturated posted-event pool into a few lines: one at the first
// refusal of a burst, one count a while as the burst lasts, and the burst's count once
// posts have gone through again after a quiet while. A flood refused a million times a
// minute so writes a handful of lines, not a million. Any thread; times in ms of a
// steady clock.
class KaPostRefusalLog {
public:
    // A burst ends at an accepted post this long after its last refusal.
    static constexpr std::int64_t kQuietMs = 1000;
    // A burst that goes on says its count this often.
    static constexpr std::int64_t kReportEveryMs = 10000;

    // A refused post on the lane; the line to log, or empty.
    std::string refused(int lane, std::int64_t nowMs) {
        std::lock_guard lock(mutex_);
        ++sinceLine_;
        ++total_;
        lastRefusalMs_ = nowMs;
        if (!open_.load(std::memory_order_relaxed)) {
            open_.store(true, std::memory_order_relaxed);
            startMs_ = lastLineMs_ = nowMs;
            sinceLine_ = 0;
            return "KaFiberPool saturated; rejecting posted event on lane=" + std::to_string(lane) +
                   "; further rejections of this burst are counted";
        }
        if (nowMs - lastLineMs_ < kReportEveryMs)
            return {};
        std::string line = "KaFiberPool still saturated; " + std::to_string(sinceLine_) +
                           " posted events rejected in the last " + std::to_string(nowMs - lastLineMs_) + " ms";
        lastLineMs_ = nowMs;
        sinceLine_ = 0;
        return line;
    }

    // A burst is open: accepted posts are to be told (one load, for the posting path).
    bool burstOpen() const { return open_.load(std::memory_order_relaxed); }

    // An accepted post; the line to log when it ends a burst, or empty.
    std::string accepted(std::int64_t nowMs) {
        if (!open_.load(std::memory_order_relaxed))
            return {};
        std::lock_guard lock(mutex_);
        if (!open_.load(std::memory_order_relaxed) || nowMs - lastRefusalMs_ < kQuietMs)
            return {};
        open_.store(false, std::memory_order_relaxed);
        std::string line = "KaFiberPool accepts posted events again; " + std::to_string(total_) +
                           " rejected in a burst of " + std::to_string(lastRefusalMs_ - startMs_) + " ms";
        total_ = 0;
        sinceLine_ = 0;
        return line;
    }

private:
    std::mutex mutex_;
    std::atomic<bool> open_{false};
    std::uint64_t total_ = 0;     // refusals of the open burst
    std::uint64_t sinceLine_ = 0; // refusals since its last line
    std::int64_t startMs_ = 0;
    std::int64_t lastRefusalMs_ = 0;
    std::int64_t lastLineMs_ = 0;
};
