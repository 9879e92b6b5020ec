#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class KaCoreApplication;

namespace ka::ipc::detail {

// The delivery tasks of this process (one per live subscription) and the wake-up socket
// that runs them. A publisher anywhere on the machine sends one datagram to the
// subscriber's abstract address; the loop that attached the socket then runs every
// task once, as lane-0 work. Bursts of datagrams collapse into one pass.
class LoopPoller {
public:
    using Function = std::function<void()>;

    struct Task {
        std::atomic<bool> active{true};
        Function function;
    };

    // The wake-up socket of the process, bound to "\0ka_ipc_notify_" + pid while any
    // task exists and a loop watches it.
    class IpcWakeup {
    public:
        // Sends one content-free datagram to the pid's wake-up address; never fails
        // visibly (nobody listening costs nothing).
        static void notifyPid(std::uint32_t pid);
        static void fillAddr_(std::uint32_t pid, sockaddr_un& address, socklen_t& length);

    private:
        friend class LoopPoller;

        void attachLocked_(KaCoreApplication* loop);
        void detachLocked_();
        void onReady_(int fd, std::uint32_t events);
        void onLoopDestroyed_(KaCoreApplication* loop);

        std::mutex mutex_;
        bool attached_ = false;
        int fd_ = -1;
        std::uint64_t watchId_ = 0;
        KaCoreApplication* loop_ = nullptr;
        std::once_flag destructionHookOnce_;
    };

    static LoopPoller& instance();

    // Adds a task and returns its id (1, 2, ...; never reused, never 0).
    std::uint64_t add(Function function);
    // Removes a task; unknown ids change nothing. Removing the last task releases the
    // dispatch slot and closes the wake-up socket.
    void remove(std::uint64_t id);
    // Runs every active task once, in id order. An exception of a task ends the pass and
    // reaches the caller.
    void tick_();
    // What a wake-up runs: tick_ of the process's poller.
    static void dispatchSelf_();
    // The value this process keeps in its dispatch-table slot.
    static std::uint64_t dispatchSlotValue();

    std::size_t taskCount();

private:
    LoopPoller() = default;

    void ensureIpcWakeup_();
    static void runDispatchTable_();

    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks_;
    IpcWakeup wakeup_;
};

} // namespace ka::ipc::detail
