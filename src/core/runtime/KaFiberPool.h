#pragma once

#include "core/runtime/KaFiberLane.h"
#include "core/runtime/KaFiberPoolObserver.h"
#include "core/runtime/KaMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The per-loop pool of fibers that runs posted tasks. Lane 0 has strict priority;
// lanes 1, 2 and 3 share the other turns 8:4:1 through credits; within a lane,
// resumable fibers go before tasks that have not started. One item is dispatched
// per runNextWorkItem() call, always on the owning thread; other threads only
// queue tasks (enqueueTask) and wake parked fibers (unYield).
//
// A running task may park its fiber under a yield id (yieldCurrent) and the thread
// returns to its loop; a wake-up makes the fiber resumable and a later dispatch
// continues it where it stopped.
class KaFiberPool {
public:
    using Task = std::function<void()>;
    // Asked on the owning thread when a task ends: true when the loop's next turn would
    // go straight to the pool's next item, with nothing of its own to do first.
    using TurnContinuation = bool (*)(void* context);

    struct FiberSlot;
    // One fiber with its stack, lent to the slot whose task it runs.
    struct Worker {
        KaFiberPool* pool = nullptr;
        void* fiber = nullptr;
        FiberSlot* slot = nullptr;
    };

    // A slot is what the pool counts and orders: made by warm initialisation (or on
    // demand for the reserve), reused first in, first out. The fiber that runs its
    // task is lent from the pool's workers when the task starts and given back when
    // it ends, so stacks are made only as tasks need them and the most recently used
    // (warm) stack runs the next task.
    struct FiberSlot {
        KaFiberPool* pool = nullptr;
        // The fiber running the slot's task (null while the slot is idle).
        void* fiber = nullptr;
        Worker* worker = nullptr;
        Task task;
        int lane = 2;
        int resumeLane = 2;
        int yieldId = 0;
        bool normal = true;
        bool reserve = false;
        bool onIdleList = true;
        bool running = false;
        bool parked = false;
        bool queuedForResume = false;
        bool hasTask = false;
        bool fresh = true;
        bool resumed = false;
    };

    // Figures of the pool for the runtime snapshot.
    struct Statistics {
        std::int32_t normalFibers = 0;
        std::int32_t reserveFibers = 0;
        std::int32_t idleFibers = 0;
        std::int32_t runningFibers = 0;
        std::int32_t parkedFibers = 0;
        std::array<std::int32_t, 4> laneDepth{};
        std::array<std::int32_t, 4> highWater{};
        std::uint64_t rejected = 0;
        std::uint64_t completed = 0;
        std::uint64_t reused = 0;
    };

    static constexpr int kDefaultStackSize = 131072;

    KaFiberPool();
    ~KaFiberPool();

    KaFiberPool(const KaFiberPool&) = delete;
    KaFiberPool& operator=(const KaFiberPool&) = delete;

    // Set up by the owning application, each under the pool lock.
    void configure(int maxFibers, int maxQueued, int reserveLimit, int stackSize);
    void setMainFiber(void* mainFiber);
    void bindRuntimeCells(void** currentFiberCell, std::int64_t* dispatchStartCell, std::atomic<bool>* preemptFlagCell);
    void setObserver(KaFiberPoolObserver* observer);
    // Lets a fiber whose task ended start the next posted task itself, as the next turn
    // would, instead of switching to the loop and back. Null: every task is one turn.
    void setTurnContinuation(TurnContinuation continuation, void* context);

    // Makes the warm normal fibers once (min(maxFibers, maxQueued) of them).
    void ensureWarmInitialized();

    // Queues a task on a lane unless the pool is saturated (busy fibers plus queued
    // tasks at min(maxFibers, maxQueued), plus reserveLimit for lanes 0 and 1) or
    // shut down. On refusal the task is left with the caller, untouched, so that it
    // can be destroyed outside the pool lock, and rejectedCount grows by one. An
    // unbounded task (a deferred deletion, whose refusal would only leak its object)
    // is refused only by a pool shut down.
    bool enqueueTask(Task& task, KaFiberLane lane, bool bounded = true);

    // Runs one work item on the owning thread; false when no lane has work.
    bool runNextWorkItem();

    bool hasWork() const;
    bool hasWorkOnLane(KaFiberLane lane) const;
    bool hasWorkOnLanes1To3() const;

    // Makes the fiber parked under the id resumable on the lane. False when no
    // fiber (with a usable slot) is parked under it; a found entry is removed either way.
    bool unYield(int yieldId, KaFiberLane lane);

    // Parks the calling pool fiber under the id and returns when it has been woken
    // and dispatched again. Returns at once when the caller is not a pool fiber of
    // the calling thread's application, or when keepWaiting is given and reads false
    // under the pool lock, where a waker that clears it before waking must then find
    // the fiber filed. True when the fiber parked.
    static bool yieldCurrent(int yieldId, const std::atomic<bool>* keepWaiting = nullptr);

    // True when the calling code runs on one of this pool's fibers.
    bool isInPoolFiber() const;

    // Drops all queued work and frees every fiber the pool made; later posts are
    // refused. Runs on the owning thread's main fiber.
    void shutdown();
    bool isShutDown() const;

    Statistics statistics() const;
    std::int32_t queuedTaskCount() const;

private:
    // The loop changes its share and counts at every task; posters change theirs at
    // every post. Each side keeps to lines of its own, so neither takes the other's
    // line away at every step: a lane's work is the posters' waiting count plus the
    // loop's counts, and a poster looks at the loop's counts only when its own view of
    // them, which can only be too high, says a limit or a high-water mark is reached.
    struct alignas(64) Lane_ {
        std::deque<FiberSlot*> resumable; // under mutex_
        // Tasks in posting order: the loop's share at the front, taken over from the
        // posted ones in one step when it runs out, so it meets the posters once per
        // batch instead of once per task.
        std::deque<Task> taken;                      // under mutex_
        std::atomic<std::int32_t> takenCount{0};     // taken.size(), written under mutex_
        std::atomic<std::int32_t> resumableCount{0}; // resumable.size(), written under mutex_
        alignas(64) std::deque<Task> posted;         // under taskMutex_
        std::atomic<std::int32_t> postedCount{0};    // posted.size(), written under taskMutex_
        // The loop's counts as posters last saw them, under taskMutex_: never below the
        // real ones, as they grow only under taskMutex_ too, where this is renewed.
        std::int32_t seenLoopWork = 0;
        std::atomic<std::int32_t> highWater{0}; // raised under taskMutex_
    };

    static void fiberEntryProc_(void* worker);
    static void executeCallbackSafely_(const Task& task);

    FiberSlot* createFiberSlotLocked_(bool reserve);
    bool lendWorkerLocked_(FiberSlot* slot);
    void returnWorkerLocked_(FiberSlot* slot);
    // Raises the lane's high-water mark to its depth (under taskMutex_).
    void raiseHighWaterLocked_(int lane);
    // Whether one more task keeps the load under the limit (under taskMutex_).
    bool loadBelowLocked_(int limit);
    // Files a fiber as resumable on the lane (under mutex_).
    void queueResumableLocked_(FiberSlot* slot, int lane);
    // Queued tasks plus resumable fibers of the lane, read without a lock.
    std::int32_t laneWork_(int lane) const;
    bool laneHasWorkLocked_(int index) const;
    // The lane the next dispatch takes; only a committed choice spends a credit.
    int chooseLaneLocked_(bool commit = true);
    FiberSlot* takeIdleSlotLocked_(int lane);
    void takeOffIdleListLocked_(FiberSlot* slot);
    bool takeNextTaskLocked_(int lane, Task& task);
    void putOnIdleListLocked_(FiberSlot* slot);
    void resumeSlotLocked_(FiberSlot* slot, KaFiberLane lane);
    void startTaskLocked_(FiberSlot* slot, int lane, Task& task);
    void switchToSlot_(FiberSlot* slot, KaFiberLane lane, bool resumed);
    // Ends the slot's task; returns the next slot lent to the same fiber when the
    // turn goes on with the next posted task, else null.
    FiberSlot* finishTask_(FiberSlot* slot);
    FiberSlot* takeNextInTurnLocked_();
    bool parkCurrent_(FiberSlot* slot, int yieldId, const std::atomic<bool>* keepWaiting);

    // Slots, idle lists, resumable fibers, parked fibers and credits. Taken before
    // taskMutex_ when both are needed.
    mutable KaMutex mutex_;
    void* mainFiber_ = nullptr;
    void** currentFiberCell_ = nullptr;
    std::int64_t* dispatchStartCell_ = nullptr;
    std::atomic<KaFiberPoolObserver*> observer_{nullptr};
    std::atomic<bool>* preemptFlagCell_ = nullptr;
    TurnContinuation continuation_ = nullptr;
    void* continuationContext_ = nullptr;
    // Written under both locks, read under either.
    int maxFibers_ = 500;
    int maxQueued_ = 500;
    int reserveLimit_ = 16;
    int stackSize_ = kDefaultStackSize;
    bool shutDown_ = false;
    std::vector<std::unique_ptr<FiberSlot>> slots_;
    // Every fiber made, and those not lent to a slot: the most recently returned last.
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idleWorkers_;
    std::deque<FiberSlot*> idleSlots_;
    std::deque<FiberSlot*> idleReserveSlots_;
    std::array<Lane_, 4> lanes_;
    std::map<int, FiberSlot*> waiting_;
    FiberSlot* currentSlot_ = nullptr;
    std::uint64_t completedCount_ = 0;
    std::uint64_t reusedCount_ = 0;
    std::array<std::int32_t, 3> credits_{8, 4, 1};
    std::int32_t reserveFibers_ = 0;
    std::int32_t normalFibers_ = 0;

    // The load a post is measured against: slots with a fiber that are not on an idle
    // list, plus tasks queued on all lanes, kept as two sums so that each side writes
    // only its own. Posts raise postedLoad_ (under taskMutex_); the loop lowers
    // loopLoad_ when a task finishes or is dropped, and raises it only under
    // taskMutex_ too (a slot taken off the idle list), so a post's test and raise
    // are still one step. A task that takes a slot leaves the load as it is.
    alignas(64) std::atomic<std::int64_t> loopLoad_{0};   // under mutex_
    alignas(64) std::atomic<std::int64_t> postedLoad_{0}; // under taskMutex_
    // loopLoad_ as posters last saw it, under taskMutex_: never below the real one.
    std::int64_t seenLoopLoad_ = 0;
    std::atomic<std::uint64_t> rejectedCount_{0}; // counted under either lock

    // Read by every post from any thread: kept off the cache line of the mutex.
    alignas(64) std::atomic<bool> warm_{false};

    // The lanes' posted queues. Posts from other threads take only this lock; the loop
    // takes it once per batch of tasks (when its own share runs out), so posters and
    // the loop rarely meet.
    alignas(64) mutable KaMutex taskMutex_;
};
