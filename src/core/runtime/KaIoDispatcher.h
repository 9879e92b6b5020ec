#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

// Watches file descriptors for readiness on an epoll thread of its own and hands
// each readiness to the code that asked for it, normally by posting a task to that
// code's loop (the affinity dispatcher). Every KaCoreApplication embeds one.
//
// Each watch has at most one dispatch queued or running; readiness reported
// meanwhile is merged into that dispatch's mask. A watch is armed one-shot and
// re-armed when its dispatch has drained, so a descriptor that stays ready while
// its dispatch waits costs no CPU; after a mask with error or hang-up the watch is
// not re-armed (the descriptor has nothing more to say; its owner removes it).
// A dispatch task that the affinity dispatcher drops unrun (a saturated loop)
// gives the watch back, so the readiness is reported again.
//
// The watches sit in an epoll set of their own. The owning loop waits on that set
// while it is idle and hands readiness over itself, which spares the wake-up through
// the epoll thread; whichever thread picks a readiness up dispatches it (one-shot
// arming gives each readiness to one of them). While the loop waits on the set the
// epoll thread steps off it, so one readiness wakes one thread: it looks again after
// a short slice, and when the loop stayed in one wait for a whole slice it sleeps
// until the loop's wait ends, which then wakes it; after a long such sleep (an idle
// loop's) it sleeps again at once when it finds the loop back in a wait. It takes the
// set back only when the loop began no wait for a whole slice.
//
// A watch with an affinity dispatcher whose dispatch drains while the loop is active
// (neither waiting nor left the set to the epoll thread) is not re-armed in the set:
// the loop polls its descriptor itself in its next wait, so a stream of readiness
// costs neither the re-arm nor the hand-over system call. Such a watch is still armed
// in exactly one place, and the epoll thread moves it back into the set when it takes
// the set over.
struct pollfd;

class KaIoDispatcher {
public:
    enum EventBits : std::uint32_t { Readable = 1, Writable = 2, Error = 4, HangUp = 8 };

    using Task = std::function<void()>;
    using AffinityDispatcher = std::function<void(Task)>;
    using Callback = std::function<void(std::uint32_t events)>;

    KaIoDispatcher();
    ~KaIoDispatcher();

    KaIoDispatcher(const KaIoDispatcher&) = delete;
    KaIoDispatcher& operator=(const KaIoDispatcher&) = delete;

    // Creates the descriptors and starts the epoll thread; logs and stays inert on failure.
    void startLinuxBackend_();

    // Watches fd for the requested bits (Readable, Writable; error and hang-up are
    // always watched). Returns the watch id (1, 2, ...) or 0 on failure. Without an
    // affinity dispatcher the callback runs on the epoll thread.
    std::uint64_t watchFd(int fd, std::uint32_t events, const AffinityDispatcher& affinityDispatcher,
                          const Callback& callback);

    // Ends a watch; unknown ids and 0 are ignored. A dispatch already queued finds the
    // watch inactive and calls nothing; a callback already running completes.
    void remove(std::uint64_t id);

    // Wakes and joins the epoll thread, drops every watch and closes the descriptors.
    // Only the first call does anything; the destructor calls it too.
    void stop();

    bool isRunning() const;
    std::size_t watchCount() const;

    // For the owning loop: the descriptor that turns readable when a watch has
    // readiness to report (-1 when not running), and the hand-over of whatever is
    // ready now, without waiting. A watch without an affinity dispatcher is passed
    // to the epoll thread, where its callback always runs.
    int watchSetDescriptor() const;
    void dispatchReadyWatches();
    // Brackets the loop's wait. beginLoopWait fills descriptors (room for
    // kLoopWaitDescriptors) with the watch set and the watches the loop polls itself
    // and returns how many; 0 when not running, and then endLoopWait must not follow.
    // endLoopWait gets them back with the poll's revents and hands over what they
    // report.
    static constexpr int kLoopWaitDescriptors = 9;
    int beginLoopWait(pollfd* descriptors);
    void endLoopWait(const pollfd* descriptors, int count);
    // For the loop's watch before its wait: the same descriptors as beginLoopWait, without
    // beginning a wait. A look at them only tells the loop to begin its wait, which hands
    // over what they report; a watch that changes meanwhile costs at most an early wait.
    int watchedDescriptors(pollfd* descriptors) const;

private:
    struct Shared_;
    struct Entry_;

    void linuxLoop_();
    bool holdWatchSet_(int wakeFd, int epollFd);
    bool stepOffWhileLoopActive_(int wakeFd);
    bool takeWatchSetOver_(std::uint64_t waitsBegun);
    // The watch's bits for epoll's or poll's reported events.
    static std::uint32_t maskFromEvents_(std::uint32_t events);
    void collectReadyWatches_(bool onEpollThread);
    void handleReadiness_(std::uint64_t id, std::uint32_t epollEvents, bool onEpollThread);
    void runHandedOver_();
    static void dispatchToAffinity_(const std::shared_ptr<Entry_>& entry, std::uint32_t events);
    static void drain_(const std::shared_ptr<Entry_>& entry);
    static void rearm_(const std::shared_ptr<Entry_>& entry);
    void wake_();
    static void abandonDispatch_(const std::shared_ptr<Entry_>& entry);

    // State the dispatch tasks reach after the dispatcher may be gone (re-arming).
    std::shared_ptr<Shared_> shared_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> nextWatchId_{1};
    std::atomic<int> wakeFd_{-1};
    std::atomic<int> watchSetFd_{-1};
    // The loop's waits: how many are in progress, how many began, and whether the
    // epoll thread sleeps until the current one ends.
    std::atomic<int> loopWaiters_{0};
    std::atomic<std::uint64_t> loopWaitsBegun_{0};
    std::atomic<bool> parkedUntilLoopWakes_{false};
    // The epoll thread's own: its last sleep until the loop's wait ended was long.
    bool lastParkWasLong_ = false;
    std::thread thread_;
};
