#pragma once

#include <atomic>

namespace ka::ipc::detail {

// Marks one run of a delivery task: a run that finds the flag already set (a nested
// run, started from inside a callback of the outer one) stays out. The flag is cleared
// on every way out of the run, an exception from a callback included.
class DeliveryBusyGuard {
public:
    explicit DeliveryBusyGuard(std::atomic<bool>& busy) : busy_(busy), entered_(!busy.exchange(true)) {}
    ~DeliveryBusyGuard() {
        if (entered_)
            busy_.store(false);
    }
    DeliveryBusyGuard(const DeliveryBusyGuard&) = delete;
    DeliveryBusyGuard& operator=(const DeliveryBusyGuard&) = delete;

    bool entered() const { return entered_; }

private:
    std::atomic<bool>& busy_;
    bool entered_;
};

} // namespace ka::ipc::detail
