#pragma once

#include "core/object/KaEvent.h"
#include "core/runtime/KaCoreApplicationRegistryObserver.h"
#include "core/runtime/KaFiberLane.h"
#include "core/runtime/KaFiberPool.h"
#include "core/runtime/KaIoDispatcher.h"
#include "core/runtime/KaLoopWatchPace.h"
#include "core/runtime/KaPostRefusalLog.h"
#include "core/runtime/KaRuntimeApplicationDescriptor.h"
#include "core/runtime/KaRuntimeIterationSnapshot.h"
#include "core/runtime/KaRuntimeProfilerSession.h"
#include "core/runtime/KaRuntimeTelemetrySession.h"
#include "core/runtime/KaRuntimeTimingKind.h"
#include "core/types/KaString.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KaObject;

// The per-thread event loop. Every thread that runs a loop owns exactly one,
// found through instance() (thread-local) and through a process-wide registry
// keyed by thread. Posted tasks run on the loop's pooled fibers in four priority
// lanes (KaFiberPool); loop timers post their callbacks to lanes when due; an
// embedded KaIoDispatcher watches descriptors on its own epoll thread. A loop
// sleeps on its eventfd; every operation that gives it work from any thread wakes it.
// SIGINT and SIGTERM stop every loop of the process, for good.
//
// An application must be destroyed on its own thread.
class KaCoreApplication {
public:
    using Task = std::function<void()>;
    using DestructionCallback = std::function<void(KaCoreApplication*)>;
    using ProfilerSessionList = std::vector<std::shared_ptr<KaRuntimeProfilerSession>>;

    static constexpr int kMaxFibers = 500;
    static constexpr int kMaxQueued = 500;
    static constexpr int kReserveFibers = 16;
    static constexpr int kNoTimerDelay = 2147483647;

    KaCoreApplication();
    virtual ~KaCoreApplication();

    KaCoreApplication(const KaCoreApplication&) = delete;
    KaCoreApplication& operator=(const KaCoreApplication&) = delete;

    // The calling thread's application; with create, one is made when missing (and
    // never deleted by this call).
    static KaCoreApplication* instance(bool create = false);
    // The registered application of a thread, or null. The pointer is only safe to
    // use while that application cannot be destroyed (for instance from its own thread).
    static KaCoreApplication* instanceForThread(std::thread::id thread);

    // ---- Posted work (any thread) ----------------------------------------------------
    // Lane 2, profiled. A refused task (saturated pool) is destroyed; refusals are logged
    // once per burst with their count (KaPostRefusalLog).
    void postEvent(Task task);
    // Lane 2, profiled, and never refused by a saturated pool (only by one shut down):
    // for work whose loss the user would see and that its poster keeps few of at a time,
    // such as a user's action or a delivery that stands for every value before it.
    // Returns whether the task was queued.
    bool postEssentialEvent(Task task);
    void postEventOnLane(Task task, KaFiberLane lane);
    // Returns whether the task was accepted: refused when the pool is saturated
    // (500 busy fibers plus queued tasks; 516 on lanes 0 and 1) or shut down.
    bool postEventOnLaneImpl_(Task task, KaFiberLane lane, bool profile);
    // The same, but a refused task is left in `task` for the caller to destroy (for
    // callers that hold locks its destruction might need).
    // An unbounded task is not refused by a saturated pool (see KaFiberPool::enqueueTask).
    bool postEventOnLaneKeepingRefused_(Task& task, KaFiberLane lane, bool profile, bool bounded = true);
    // The same for a bounded normal-lane post through a thread's open post gate (KaPostGate).
    bool postEventThroughGate_(Task& task);

    // ---- Object events ----------------------------------------------------------------
    // Queues the event (ownership passes) for a later turn: priority above 0 goes before
    // every normal event. An event for an object of another live thread is forwarded to
    // that thread's loop; one for a null receiver is deleted, one whose receiver is gone
    // when its turn comes is deleted undelivered. Any thread.
    void postEvent(KaObject* receiver, KaEvent* event, int priority = 0);
    // Delivers now: application filters, then the receiver's filters (each newest first;
    // a consuming filter accepts the event and ends delivery), then the receiver's
    // event(). Exceptions of filters and handlers reach the caller.
    virtual bool notify(KaObject* receiver, KaEvent* event);
    // Delivers now on the calling thread through its application's notify(), or, on a
    // thread without one, through the receiver's filters and event() alone.
    static void sendEvent(KaObject* receiver, KaEvent* event);
    // Filters that see every event this application delivers (own thread).
    void installEventFilter(KaObject* filter);
    void removeEventFilter(KaObject* filter);

    // ---- The loop (own thread) -------------------------------------------------------
    // One turn: at most one unit of work. Returns 0 (turn again), -1 (nothing pending,
    // no timer) or the microseconds until the next timer.
    int processEvent(bool waitForWork = false);
    // One turn that runs even after a quit or a terminate request, never waiting: for
    // teardown that has to let parked work (a modal wait, a call) come to its end.
    int processRemainingEvent();
    // Repeats turns until quit/exit/terminate; limitUs > 0 also ends after that long,
    // a negative limit after one iteration. Returns the exit code.
    virtual int exec(int limitUs = 0);
    void quit();
    void exit(int code);
    bool isRunning() const { return running_.load(); }
    int exitCode() const { return exitCode_.load(); }

    // ---- Loop timers -----------------------------------------------------------------
    // Registers a timer due every intervalUs (0 or less: due at every pass); ids run
    // 0, 1, 2, ... per application. Any thread.
    int addTimer(Task callback, int intervalUs, bool singleShot, KaFiberLane lane);
    // Unregisters a timer: its callback does not run again (a dispatch already
    // started completes). Unknown ids are ignored. Any thread.
    void removeTimer(int id);
    // One timer pass (own thread): posts due callbacks; returns the microseconds until
    // the next timer, at least 0, or kNoTimerDelay without timers.
    int processTimers();
    int timerCount() const;
    // Removes a timer of the application with that runtime id, if it still exists; safe
    // from any thread, also while that application is being destroyed.
    static void removeTimerOfApplication(std::uint64_t runtimeApplicationId, int id);

    // ---- Fibers and yield ids --------------------------------------------------------
    // -1, -2, -3, ... unique in the process.
    static int generateYieldId();
    // Makes the fiber parked under the id resumable on the lane, whichever loop holds
    // it, and wakes that loop. Any thread, with or without a loop.
    static void routeYieldWakeAcrossInstances_(int yieldId, KaFiberLane lane = KaFiberLane::Urgent);

    KaFiberPool& fiberPool() { return fiberPool_; }
    void* mainFiber() const { return mainFiber_; }
    void* currentDispatchedFiber() const { return currentDispatchedFiber_; }
    KaIoDispatcher& ioDispatcher() { return ioDispatcher_; }
    int wakeDescriptor() const { return wakeFd_.load(); }
    std::thread::id ownerThread() const { return ownerThread_; }
    // Wakes the loop if it sleeps (or makes its next wait return at once).
    void wakeUp();

    // ---- Identity --------------------------------------------------------------------
    KaRuntimeApplicationDescriptor runtimeApplicationDescriptor() const;
    std::uint64_t runtimeApplicationId() const { return runtimeApplicationId_; }

    static void addRegistryObserver(KaCoreApplicationRegistryObserver* observer);
    static void removeRegistryObserver(KaCoreApplicationRegistryObserver* observer);

    // Callbacks run on the dying application's thread at the very start of every
    // application's destruction (the application is still whole). Returns an id for
    // removeDestructionCallback. Callbacks may add or remove callbacks; that takes
    // effect from the next destruction on.
    static std::uint64_t addDestructionCallback(DestructionCallback callback);
    static void removeDestructionCallback(std::uint64_t id);

    // True once SIGINT or SIGTERM has reached the process (never cleared).
    static bool terminateRequested();

    // ---- Profiling -------------------------------------------------------------------
    void attachProfilerSession(const std::shared_ptr<KaRuntimeProfilerSession>& session);
    void detachAllProfilerSessions();
    void attachTelemetrySession(const std::shared_ptr<KaRuntimeTelemetrySession>& session);
    ProfilerSessionList profilerSessions() const;

    static void bindProfilerSessionsToCurrentThread_(const ProfilerSessionList& sessions);
    void bindTelemetrySessionsToCurrentThread_();
    ProfilerSessionList autoRuntimeProfilerSessionsSnapshot_() const;
    ProfilerSessionList profilerSessionsForCurrentThread_();
    ProfilerSessionList autoRuntimeProfilerSessionsForCurrentThread_();
    void publishRuntimeIterationSnapshot_();
    KaRuntimeIterationSnapshot runtimeIterationSnapshot_();

    // Opens a scope in every session of a list; closes them (last first) when destroyed.
    class MultiRuntimeScopedSpan_ {
    public:
        MultiRuntimeScopedSpan_(ProfilerSessionList sessions, KaRuntimeTimingKind kind, const char* label,
                                KaFiberLane lane, bool record);
        ~MultiRuntimeScopedSpan_();
        MultiRuntimeScopedSpan_(const MultiRuntimeScopedSpan_&) = delete;
        MultiRuntimeScopedSpan_& operator=(const MultiRuntimeScopedSpan_&) = delete;

    private:
        ProfilerSessionList sessions_;
    };

protected:
    void initFibers();
    bool runFiberPoolWork_();
    // Blocks until woken, until the terminate eventfd fires or until timeoutUs passes
    // (no limit when negative).
    void waitForWork_(int timeoutUs);
    // Adds one loop iteration to the measurements and publishes the snapshot.
    void recordIteration_(std::int64_t busyUs, std::int64_t& previousEndNs);
    void recordIterationEndingAt_(std::int64_t busyUs, std::int64_t endNs, std::int64_t& previousEndNs);
    // The busy part of the current turn, read by the runtime snapshot: 0 when a turn
    // starts, the turn's busy time once its work is done.
    void setCurrentBusyUs_(std::int64_t busyUs) { lastBusyUs_.store(busyUs); }
    // For derived applications: names the kind (trimmed) and announces the application.
    void setRuntimeKind_(const KaString& kind);
    void announceRuntimeApplicationRegistered_();
    // The watchdog pre-emption (SIGUSR2) acts only while this is set; nothing sets it
    // in normal operation.
    void setWatchdogActive_(bool active) { watchdogActive_.store(active); }

private:
    struct LoopTimer_;
    // Watches for a notification for a few microseconds before the loop sleeps, when its
    // pace says that pays.
    void spinBeforeSleep_(int timeoutUs);
    KaLoopWatchPace::End watchForPost_(int timeoutUs);
    // Makes the timer descriptor expire timeoutUs from now (> 0); false when it cannot.
    bool armWaitTimer_(int timeoutUs);
    // Iterations of the last second, summed per 10 ms bucket so that a busy loop
    // keeps about a hundred entries rather than one per iteration.
    struct IterationMeasurement {
        std::int64_t timestampNs = 0; // end of the bucket's latest iteration
        std::int64_t bucketStartNs = 0;
        std::int64_t busyUs = 0;
        std::int64_t iterationUs = 0;
    };

    class ProfilerRelay_ : public KaFiberPoolObserver {
    public:
        explicit ProfilerRelay_(KaCoreApplication* application) : application_(application) {}
        void onFiberDispatchEnter(KaFiberLane lane, bool resumed) override;
        void onFiberDispatchExit(KaFiberLane lane, bool resumed, std::int64_t durationUs) override;

    private:
        KaCoreApplication* application_;
    };

    enum class ObjectEventQueue_ { High, Normal };

    // A posted object event: its receiver (with the serial it had, so that a later object
    // at the same address never gets it) and the event, which the record owns.
    struct PostedObjectEvent_ {
        KaObject* receiver = nullptr;
        std::uint64_t serial = 0;
        std::unique_ptr<KaEvent> event;
        int priority = 0;
    };

    // Called with the event mutex held.
    std::size_t objectEventCountLocked_(ObjectEventQueue_ queue) const;
    // Mirrors the queue and timer-table sizes into the atomics the turn reads without
    // the event mutex; called with it held after every change.
    void publishQueueSizesLocked_();
    bool objectEventsQueued_() const;
    bool hasObjectEventsLocked_(ObjectEventQueue_ queue) const { return objectEventCountLocked_(queue) > 0; }
    // Takes the queue's front record and delivers it; called with the event mutex held
    // and releases it. Returns false when the queue was empty (the lock is still held).
    bool deliverNextObjectEvent_(std::unique_lock<std::mutex>& lock, ObjectEventQueue_ queue);

    static void stopAllLoops_();
    static int terminateEventFd_();
    static void installUnixSignalHandlers_();
    static void unixTerminateSignalHandler_(int signal, siginfo_t* info, void* context);
    static void unixWatchdogPreemptSignalHandler_(int signal, siginfo_t* info, void* context);
    static void notifyRegistryObservers_(KaCoreApplication* application,
                                         const KaRuntimeApplicationDescriptor& descriptor, bool registered);
    static void runDestructionCallbacks_(KaCoreApplication* application);
    void stopLoop_();
    static int boundedWait_(int hintUs, int limitUs, std::int64_t startNs);
    void writeWakeDescriptor_();
    bool shouldStopWaiting_() const;
    bool enqueuePost_(Task& task, KaFiberLane lane, bool profile, bool bounded);
    int runTurn_(bool waitForWork, bool execTurn);
    int processEventOfExec_(bool waitForWork, bool execTurn);
    // Between two posted tasks of one exec turn: true when the next turn would begin
    // with the pool's next item (nothing else due, no quit, nothing watching the turns).
    static bool turnGoesOn_(void* application);
    Task wrapProfiledTask_(Task task, KaFiberLane lane);
    Task makeTimerDispatch_(const std::shared_ptr<LoopTimer_>& timer);
    // Unregisters a timer (marked removed) and hands its record to the caller.
    std::shared_ptr<LoopTimer_> takeTimer_(int id);

    std::atomic<bool> running_{true};
    std::atomic<int> exitCode_{0};
    std::uint64_t runtimeApplicationId_ = 0;
    std::uint64_t threadHash_ = 0;
    std::thread::id ownerThread_;
    std::thread watchdogThread_;
    std::atomic<bool> watchdogActive_{false};
    std::atomic<bool> preempted_{false};
    std::int64_t dispatchStartNs_ = 0;
    bool execTurn_ = false; // an exec turn is running (own thread only)
    KaFiberPool fiberPool_;
    std::vector<KaObject*> applicationEventFilters_;
    mutable std::mutex eventMutex_;
    mutable std::mutex iterationMutex_;
    std::deque<IterationMeasurement> iterationWindow_;
    std::int64_t lifetimeBusyUs_ = 0;
    std::int64_t lifetimeIterationUs_ = 0;
    std::int64_t lastIterationUs_ = 0;
    std::atomic<std::int64_t> lastBusyUs_{0};
    int fiberStackSize_ = 0;
    int nextTimerId_ = 0;
    std::map<int, std::shared_ptr<LoopTimer_>> timers_;
    std::deque<PostedObjectEvent_> highPriorityEvents_; // priority above 0
    std::deque<PostedObjectEvent_> normalEvents_;
    // Both object-event queues' entries and the timers, as of the last change under the
    // event mutex: a turn that reads 0 skips the mutex (an entry added just after is
    // found at the next turn, which its poster's wake-up guarantees).
    std::atomic<std::size_t> queuedObjectEvents_{0};
    std::atomic<std::size_t> registeredTimers_{0};
    mutable std::mutex descriptorMutex_;
    KaString runtimeKind_ = "core";
    KaString displayName_;
    bool kindSet_ = false;
    mutable std::mutex profilerMutex_;
    ProfilerSessionList profilerSessions_;
    ProfilerRelay_ profilerRelay_{this};
    mutable std::mutex telemetryMutex_;
    std::vector<std::shared_ptr<KaRuntimeTelemetrySession>> telemetrySessions_;
    std::atomic<bool> hasTelemetrySessions_{false};
    void* currentDispatchedFiber_ = nullptr;
    void* mainFiber_ = nullptr;
    int waitTimerFd_ = -1;                 // armed for timed waits, on the owning thread only
    std::int64_t waitTimerDeadlineNs_ = 0; // the armed absolute deadline (steady clock), 0 when none
    KaLoopWatchPace watchPace_;            // the owning thread's only
    // What every post reads or writes sits on lines of its own: the loop writes the
    // lines above at every task (the dispatched fiber, the dispatch start), which would
    // otherwise pull them away from the posters at every post. The flags every post and
    // every turn read but seldom change are kept apart from the posters' count.
    alignas(64) std::atomic<int> wakeFd_{-1};
    std::atomic<bool> hasProfilerSessions_{false};
    alignas(64) std::atomic<int> postsInFlight_{0}; // posts between their first and last touch of this loop
    // Awake, Sleeping (in the descriptor poll) or Notified (work arrived while awake):
    // the eventfd is written only when the loop sleeps or is about to. Written by the
    // loop and its posters alike, so it shares its line with nothing else.
    alignas(64) std::atomic<int> sleepState_{0};
    alignas(64) KaIoDispatcher ioDispatcher_;
    KaPostRefusalLog refusalLog_;
};
