#pragma once

#include "ipc/LoopPollerPassPacer.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class KaCoreApplication;

namespace ka::ipc::detail {

// The delivery tasks of this process (one per live subscription) and the wake-up socket
// that runs them. A publisher anywhere on the machine sends one datagram to the
// subscriber's abstract address; the loop that attached the socket then runs every
// task once, as lane-0 work. Bursts of datagrams collapse into one pass, and passes that
// deliver nothing are paced (LoopPollerPassPacer), so a flood of bytes from any account
// costs passes bounded by time. While another process holds the address the loop polls
// the tasks instead, and takes the address as soon as it is free.
class LoopPoller {
public:
    using Function = std::function<void()>;

    struct Task {
        std::atomic<bool> active{true};
        Function function;
    };

    // What the wake-up socket did since the process started (tests and benchmarks).
    struct WakeupStats {
        // Passes that wake-ups brought, and how many of them delivered nothing.
        std::uint64_t wakePasses = 0;
        std::uint64_t fruitlessPasses = 0;
        // Datagrams taken from the socket.
        std::uint64_t datagrams = 0;
        // Passes run by the poll while the address was held.
        std::uint64_t heldPolls = 0;
        // The address is held by another process and the loop polls.
        bool addressHeld = false;
    };

    // The wake-up socket of the process, bound to "\0ka_ipc_notify_" + pid while any
    // task exists and a loop watches it.
    class IpcWakeup {
    public:
        // While the address is held: the poll's period, and how many polls pass between
        // tries to bind it (about one a second).
        static constexpr std::chrono::milliseconds kHeldPollInterval{50};
        static constexpr int kHeldPollsPerRetry = 20;

        // Sends one content-free datagram to the pid's wake-up address; never fails
        // visibly (nobody listening costs nothing).
        static void notifyPid(std::uint32_t pid);
        static void fillAddr_(std::uint32_t pid, sockaddr_un& address, socklen_t& length);

    private:
        friend class LoopPoller;

        enum class State { Detached, Bound, Held };

        void attachLocked_(KaCoreApplication* loop);
        void detachLocked_();
        // Binds a new socket and watches it on the loop; false with errno's value when not.
        bool bindAndWatchLocked_(KaCoreApplication* loop, int& error);
        void startHeldPollLocked_(KaCoreApplication* loop, int error);
        void onHeldPoll_(KaCoreApplication* loop);
        static void reportRetaken_();
        // Hands a readiness's dispatch to the loop, at once or when the pace allows.
        void postDispatch_(KaCoreApplication* loop, Function dispatch);
        // Arms the retry pass of the timer given (retryTimerId_ or laterRetryTimerId_).
        void retryPass_(int& timerId, std::chrono::milliseconds delay);
        void onRetryPass_(KaCoreApplication* loop, int& timerId);
        void onReady_(int fd, std::uint32_t events);
        void runWakePass_();
        void onLoopDestroyed_(KaCoreApplication* loop);
        WakeupStats stats_() const;

        std::mutex mutex_;
        State state_ = State::Detached;
        int fd_ = -1;
        std::uint64_t watchId_ = 0;
        // The held address's poll timer (-1: none), and its polls since the last try.
        int heldTimerId_ = -1;
        int pollsSinceTry_ = 0;
        // The log said the address is held, and has not yet said it is back.
        bool heldReported_ = false;
        // The timers of the retry passes deliveries asked for, soon and later (-1: none due).
        int retryTimerId_ = -1;
        int laterRetryTimerId_ = -1;
        KaCoreApplication* loop_ = nullptr;
        std::once_flag destructionHookOnce_;
        LoopPollerPassPacer pacer_;
        std::atomic<std::uint64_t> wakePasses_{0};
        std::atomic<std::uint64_t> fruitlessPasses_{0};
        std::atomic<std::uint64_t> datagrams_{0};
        std::atomic<std::uint64_t> heldPolls_{0};
        std::atomic<bool> held_{false};
    };

    static LoopPoller& instance();

    // Adds a task and returns its id (1, 2, ...; never reused, never 0).
    std::uint64_t add(Function function);
    // Removes a task; unknown ids change nothing. Removing the last task releases the
    // dispatch slot and closes the wake-up socket.
    void remove(std::uint64_t id);
    // Runs every active task once, in id order. An exception of a task reaches the caller
    // once every task of the pass ran.
    void tick_();
    // What a wake-up runs: tick_ of the process's poller.
    static void dispatchSelf_();
    // The value this process keeps in its dispatch-table slot.
    static std::uint64_t dispatchSlotValue();

    std::size_t taskCount();

    // Called by a delivery task when it hands something to its subscriber: a wake-up pass
    // in which no task did so is fruitless, and those are paced.
    static void noteDelivery() noexcept;
    // Called by a subscriber whose delivery only marked work that runs later at a pace of
    // its own (a registry browser's discovery): that delivery does not make the pass
    // fruitful, so values written in a loop to wake it cost the pace of fruitless passes.
    static void noteDeliveryDeferred() noexcept;

    // Called by a delivery task that found something waiting but could not take it (its
    // object's lock was held): the tasks run again kRetryDelay later, whether or not a
    // wake-up comes, until it can. A reader's hold sends no wake-up when it ends, and a
    // holder that keeps the lock is broken only by a try that comes again.
    static void retryPassSoon();
    static constexpr std::chrono::milliseconds kRetryDelay{5};
    // Called by a delivery task whose object could not be had at all (found damaged, or
    // not whole again yet): the tasks run again kLaterRetryDelay later, when its source
    // tries to open it again, so that a value published meanwhile into the object made
    // anew is not left until the next publish wakes the process.
    static void retryPassLater();
    static constexpr std::chrono::milliseconds kLaterRetryDelay{1000};

    WakeupStats wakeupStats() const;
    // Replaces the pace of fruitless wake-up passes and restores its full credit
    // (benchmarks compare with a spacing of zero, no pace; tests start from full credit).
    void setWakeupPacing_(LoopPollerPassPacer::Settings settings);

private:
    LoopPoller() = default;

    void ensureIpcWakeup_();
    static void runDispatchTable_();
    // Deliveries noted on the calling thread so far.
    static std::uint64_t deliveriesOnThisThread_();

    using Pass = std::vector<std::shared_ptr<Task>>;

    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks_;
    // The tasks in id order as a pass runs them; null after a change until the next pass.
    std::shared_ptr<const Pass> pass_;
    IpcWakeup wakeup_;
};

} // namespace ka::ipc::detail
