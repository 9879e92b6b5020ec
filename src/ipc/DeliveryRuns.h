#pragma once

#include <atomic>
#include <exception>

namespace ka::ipc::detail {

// The runs of one subscription's delivery task: one at a time, and none lost. A run asked
// for while another is under way (nested, from a callback of that run; from a pass on
// another thread; from a pass on another fiber while that run's callback has parked its
// own) stays out and leaves a mark, and the run under way goes once more before it ends.
// So a wake-up that comes while a callback runs is served as soon as the callback is
// through, not when some later wake-up happens to come.
class DeliveryRuns {
public:
    // Runs once() now, or has the run under way run it again. An exception of a run ends
    // nothing: the runs asked for still happen, and the first exception goes on after them.
    template <typename Once>
    void run(Once&& once) {
        std::exception_ptr failure;
        for (;;) {
            if (busy_.exchange(true)) {
                again_.store(true);
                // The owner reads the mark after it let go: while it still holds the flag
                // it will see the mark; once it let go, this run goes on itself.
                if (busy_.load())
                    break;
                continue;
            }
            do {
                again_.store(false);
                try {
                    once();
                } catch (...) {
                    if (!failure)
                        failure = std::current_exception();
                }
            } while (again_.load());
            busy_.store(false);
            // A run that stayed out between the last look and the letting go.
            if (!again_.load())
                break;
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    std::atomic<bool> busy_{false};
    std::atomic<bool> again_{false};
};

} // namespace ka::ipc::detail
