#include "core/runtime/KaFiberPool.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/linux_fiber.h"
#include "core/types/KaDebugMessage.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

constexpr const char* kCategory = "ka.core.runtime.kafiberpool";

// Scoped hold of a KaMutex that can be given up early. Tasks that must be
// destroyed outside the lock are declared before it, so they die after it.
class PoolLock {
public:
    explicit PoolLock(KaMutex& mutex) : mutex_(mutex) {
        mutex_.lock();
        held_ = true;
    }
    ~PoolLock() { unlock(); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    void unlock() {
        if (held_) {
            held_ = false;
            mutex_.unlock();
        }
    }

private:
    KaMutex& mutex_;
    bool held_ = false;
};

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

KaFiberPool::KaFiberPool() = default;

KaFiberPool::~KaFiberPool() {
    // The owning application shuts the pool down first; a pool used on its own
    // still gives its fibers back.
    if (!shutDown_)
        shutdown();
}

void KaFiberPool::configure(int maxFibers, int maxQueued, int reserveLimit, int stackSize) {
    PoolLock lock(mutex_);
    PoolLock taskLock(taskMutex_);
    maxFibers_ = maxFibers;
    maxQueued_ = maxQueued;
    reserveLimit_ = reserveLimit;
    stackSize_ = stackSize;
}

void KaFiberPool::setMainFiber(void* mainFiber) {
    PoolLock lock(mutex_);
    mainFiber_ = mainFiber;
}

void KaFiberPool::bindRuntimeCells(void** currentFiberCell, std::int64_t* dispatchStartCell,
                                   std::atomic<bool>* preemptFlagCell) {
    PoolLock lock(mutex_);
    currentFiberCell_ = currentFiberCell;
    dispatchStartCell_ = dispatchStartCell;
    preemptFlagCell_ = preemptFlagCell;
}

void KaFiberPool::setObserver(KaFiberPoolObserver* observer) {
    PoolLock lock(mutex_);
    observer_.store(observer);
}

void KaFiberPool::setTurnContinuation(TurnContinuation continuation, void* context) {
    PoolLock lock(mutex_);
    continuation_ = continuation;
    continuationContext_ = context;
}

void KaFiberPool::ensureWarmInitialized() {
    if (warm_.load(std::memory_order_acquire))
        return;
    int target = 0;
    {
        PoolLock lock(mutex_);
        if (warm_.load(std::memory_order_relaxed) || shutDown_)
            return;
        target = std::min(maxQueued_, maxFibers_);
        if (mainFiber_ == nullptr)
            return; // tried again at the next call
    }
    for (;;) {
        PoolLock lock(mutex_);
        // Counted under the lock each time: a post on another thread may be warming too.
        if (shutDown_ || normalFibers_ >= target)
            break;
        if (createFiberSlotLocked_(false) == nullptr)
            break;
    }
    PoolLock lock(mutex_);
    if (!shutDown_)
        warm_.store(true, std::memory_order_release);
}

// A slot is a record only: its fiber is lent when a task starts on it.
KaFiberPool::FiberSlot* KaFiberPool::createFiberSlotLocked_(bool reserve) {
    if (mainFiber_ == nullptr)
        return nullptr;
    auto slot = std::make_unique<FiberSlot>();
    slot->pool = this;
    slot->lane = reserve ? 1 : 2;
    slot->resumeLane = slot->lane;
    slot->normal = !reserve;
    slot->reserve = reserve;
    slot->onIdleList = true;
    slot->fresh = true;
    FiberSlot* raw = slot.get();
    slots_.push_back(std::move(slot));
    if (reserve) {
        idleReserveSlots_.push_back(raw);
        ++reserveFibers_;
    } else {
        idleSlots_.push_back(raw);
        ++normalFibers_;
    }
    return raw;
}

// The most recently returned fiber, whose stack is still in the caches, or a new one:
// a pool that never runs more than a few tasks at once makes only a few stacks.
bool KaFiberPool::lendWorkerLocked_(FiberSlot* slot) {
    Worker* worker = nullptr;
    if (!idleWorkers_.empty()) {
        worker = idleWorkers_.back();
        idleWorkers_.pop_back();
    } else {
        auto made = std::make_unique<Worker>();
        made->pool = this;
        const int stackSize = stackSize_ == 0 ? kDefaultStackSize : stackSize_;
        made->fiber = CreateFiber(static_cast<unsigned long>(stackSize), &KaFiberPool::fiberEntryProc_, made.get());
        if (made->fiber == nullptr)
            return false;
        worker = made.get();
        workers_.push_back(std::move(made));
    }
    worker->slot = slot;
    slot->worker = worker;
    slot->fiber = worker->fiber;
    return true;
}

void KaFiberPool::returnWorkerLocked_(FiberSlot* slot) {
    Worker* worker = slot->worker;
    if (worker == nullptr)
        return;
    worker->slot = nullptr;
    idleWorkers_.push_back(worker);
    slot->worker = nullptr;
    slot->fiber = nullptr;
}

bool KaFiberPool::enqueueTask(Task& task, KaFiberLane lane, bool bounded) {
    PoolLock lock(taskMutex_);
    if (shutDown_) {
        rejectedCount_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    int limit = std::max(0, std::min(maxFibers_, maxQueued_));
    const int given = static_cast<int>(lane);
    if (given == 0 || given == 1)
        limit += reserveLimit_;
    if (bounded && !loadBelowLocked_(limit)) {
        rejectedCount_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    postedLoad_.store(postedLoad_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const int index = kaFiberLaneIndex(lane);
    Lane_& queues = lanes_[index];
    queues.posted.push_back(std::move(task));
    queues.postedCount.store(queues.postedCount.load(std::memory_order_relaxed) + 1);
    raiseHighWaterLocked_(index);
    return true;
}

bool KaFiberPool::loadBelowLocked_(int limit) {
    const std::int64_t posted = postedLoad_.load(std::memory_order_relaxed);
    if (posted + seenLoopLoad_ < limit)
        return true;
    // The loop's sum may have fallen since it was seen; only a fresh look may refuse.
    seenLoopLoad_ = loopLoad_.load(std::memory_order_acquire);
    return posted + seenLoopLoad_ < limit;
}

void KaFiberPool::raiseHighWaterLocked_(int index) {
    Lane_& queues = lanes_[index];
    const std::int32_t posted = queues.postedCount.load(std::memory_order_relaxed);
    const std::int32_t mark = queues.highWater.load(std::memory_order_relaxed);
    if (posted + queues.seenLoopWork <= mark)
        return; // the loop's counts can only have fallen since they were seen
    queues.seenLoopWork = queues.takenCount.load() + queues.resumableCount.load();
    const std::int32_t depth = posted + queues.seenLoopWork; // tasks plus resumable
    if (depth > mark)
        queues.highWater.store(depth, std::memory_order_relaxed);
}

// The posted count is read first: tasks moved to the loop's share are counted there
// before they leave the posted count, so each is found in one or the other.
std::int32_t KaFiberPool::laneWork_(int index) const {
    const Lane_& queues = lanes_[index];
    const std::int32_t posted = queues.postedCount.load();
    return posted + queues.takenCount.load() + queues.resumableCount.load();
}

// The loop's own queues first, so that the posters' line is read only once they run
// out; a post not counted yet wakes the loop after.
bool KaFiberPool::laneHasWorkLocked_(int index) const {
    const Lane_& queues = lanes_[index];
    return !queues.taken.empty() || !queues.resumable.empty() || queues.postedCount.load() > 0;
}

int KaFiberPool::chooseLaneLocked_(bool commit) {
    if (laneHasWorkLocked_(0))
        return 0;
    std::array<std::int32_t, 3> credits = credits_;
    if (credits[0] <= 0 && credits[1] <= 0 && credits[2] <= 0)
        credits = {8, 4, 1};
    int chosen = -1;
    for (int lane = 1; lane <= 3 && chosen < 0; ++lane) {
        if (credits[lane - 1] > 0 && laneHasWorkLocked_(lane)) {
            --credits[lane - 1];
            chosen = lane;
        }
    }
    for (int lane = 1; lane <= 3 && chosen < 0; ++lane) {
        if (laneHasWorkLocked_(lane)) {
            credits = {8, 4, 1};
            --credits[lane - 1];
            chosen = lane;
        }
    }
    if (commit)
        credits_ = credits;
    return chosen;
}

// Only for a slot resumed while listed idle (the pre-emption path): it raises the load
// as a post would, under the posters' lock.
void KaFiberPool::takeOffIdleListLocked_(FiberSlot* slot) {
    if (slot->onIdleList) {
        PoolLock taskLock(taskMutex_);
        slot->onIdleList = false;
        const std::int64_t load = loopLoad_.load(std::memory_order_relaxed) + 1;
        loopLoad_.store(load, std::memory_order_relaxed);
        seenLoopLoad_ = load;
    }
}

void KaFiberPool::putOnIdleListLocked_(FiberSlot* slot) {
    if (!slot->onIdleList) {
        slot->onIdleList = true;
        loopLoad_.store(loopLoad_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    }
    (slot->reserve ? idleReserveSlots_ : idleSlots_).push_back(slot);
}

bool KaFiberPool::takeNextTaskLocked_(int lane, Task& task) {
    Lane_& queues = lanes_[lane];
    if (queues.taken.empty()) {
        PoolLock taskLock(taskMutex_);
        if (queues.posted.empty())
            return false;
        if (queues.posted.size() == 1) {
            // A lone task is taken as it is: a batch of one is not worth the swap.
            task = std::move(queues.posted.front());
            queues.posted.pop_front();
            queues.postedCount.store(0);
            return true;
        }
        queues.taken.swap(queues.posted);
        // Counted in the loop's share before leaving the posted count (see laneWork_).
        queues.takenCount.store(static_cast<std::int32_t>(queues.taken.size()));
        queues.postedCount.store(0);
        queues.seenLoopWork =
            queues.takenCount.load(std::memory_order_relaxed) + queues.resumableCount.load(std::memory_order_relaxed);
    }
    task = std::move(queues.taken.front());
    queues.taken.pop_front();
    queues.takenCount.store(static_cast<std::int32_t>(queues.taken.size()), std::memory_order_relaxed);
    return true;
}

KaFiberPool::FiberSlot* KaFiberPool::takeIdleSlotLocked_(int lane) {
    FiberSlot* slot = nullptr;
    if (!idleSlots_.empty()) {
        slot = idleSlots_.front();
        idleSlots_.pop_front();
    } else if (lane == 0 || lane == 1) {
        if (idleReserveSlots_.empty() && reserveFibers_ < reserveLimit_)
            createFiberSlotLocked_(true);
        if (!idleReserveSlots_.empty()) {
            slot = idleReserveSlots_.front();
            idleReserveSlots_.pop_front();
        }
    }
    // The slot turns busy as its task stops counting as queued: the load stays.
    if (slot != nullptr)
        slot->onIdleList = false;
    return slot;
}

bool KaFiberPool::runNextWorkItem() {
    ensureWarmInitialized();
    Task dropped; // destroyed after the lock is released
    PoolLock lock(mutex_);
    if (shutDown_)
        return false;
    const int lane = chooseLaneLocked_();
    if (lane < 0)
        return false;
    Lane_& queues = lanes_[lane];
    if (!queues.resumable.empty()) {
        FiberSlot* slot = queues.resumable.front();
        queues.resumable.pop_front();
        queues.resumableCount.store(static_cast<std::int32_t>(queues.resumable.size()), std::memory_order_relaxed);
        slot->queuedForResume = false;
        slot->running = true;
        slot->resumeLane = lane;
        slot->resumed = true;
        takeOffIdleListLocked_(slot);
        lock.unlock();
        switchToSlot_(slot, static_cast<KaFiberLane>(lane), true);
        return true;
    }
    Task task;
    if (!takeNextTaskLocked_(lane, task))
        return false;
    FiberSlot* slot = takeIdleSlotLocked_(lane);
    bool noFiber = false;
    if (slot != nullptr && !lendWorkerLocked_(slot)) {
        // No fiber for it: the slot goes back where it was, idle, and the task is dropped.
        slot->onIdleList = true;
        (slot->reserve ? idleReserveSlots_ : idleSlots_).push_front(slot);
        slot = nullptr;
        noFiber = true;
    }
    if (slot == nullptr) {
        loopLoad_.store(loopLoad_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        rejectedCount_.fetch_add(1, std::memory_order_relaxed);
        dropped = std::move(task);
        lock.unlock();
        if (noFiber) {
            KA_LOG_ERROR(kCategory) << "Failed to create fiber.";
        }
        KA_LOG_WARNING(kCategory) << "Dropping queued fiber task because no dispatch slot is available.";
        return true;
    }
    startTaskLocked_(slot, lane, task);
    lock.unlock();
    switchToSlot_(slot, static_cast<KaFiberLane>(lane), false);
    return true;
}

void KaFiberPool::startTaskLocked_(FiberSlot* slot, int lane, Task& task) {
    if (!slot->fresh)
        ++reusedCount_;
    slot->hasTask = true;
    slot->running = true;
    slot->parked = false;
    slot->queuedForResume = false;
    slot->resumed = false;
    slot->yieldId = 0;
    slot->lane = lane;
    slot->resumeLane = lane;
    slot->task = std::move(task);
}

void KaFiberPool::switchToSlot_(FiberSlot* slot, KaFiberLane lane, bool resumed) {
    KaFiberPoolObserver* observer = observer_.load();
    const std::int64_t startNs = steadyNowNs();
    if (observer != nullptr)
        observer->onFiberDispatchEnter(lane, resumed);
    currentSlot_ = slot;
    if (currentFiberCell_ != nullptr)
        *currentFiberCell_ = slot->fiber;
    // Without an observer nothing ran since startNs: one clock read serves both.
    if (dispatchStartCell_ != nullptr)
        *dispatchStartCell_ = observer != nullptr ? steadyNowNs() : startNs;
    SwitchToFiber(slot->fiber);
    // The fiber may have gone on to later tasks in the same turn: the last one is
    // the one a pre-emption concerns.
    slot = currentSlot_ != nullptr ? currentSlot_ : slot;
    if (currentFiberCell_ != nullptr)
        *currentFiberCell_ = nullptr;
    if (dispatchStartCell_ != nullptr)
        *dispatchStartCell_ = 0;
    if (observer != nullptr)
        observer->onFiberDispatchExit(lane, resumed, (steadyNowNs() - startNs) / 1000);
    currentSlot_ = nullptr;
    if (preemptFlagCell_ != nullptr && preemptFlagCell_->exchange(false)) {
        PoolLock lock(mutex_);
        if (!slot->queuedForResume && slot->fiber != nullptr) {
            queueResumableLocked_(slot, kaFiberLaneIndex(static_cast<KaFiberLane>(slot->resumeLane)));
            slot->running = false;
        }
    }
}

void KaFiberPool::fiberEntryProc_(void* parameter) {
    auto* worker = static_cast<Worker*>(parameter);
    if (worker == nullptr || worker->pool == nullptr)
        return;
    KaFiberPool* pool = worker->pool;
    for (;;) {
        // An empty task is run all the same: its bad_function_call is logged and
        // the slot goes back to the idle list like any finished task.
        FiberSlot* slot = worker->slot;
        while (slot != nullptr && slot->hasTask) {
            executeCallbackSafely_(slot->task);
            slot = pool->finishTask_(slot);
        }
        SwitchToFiber(pool->mainFiber_);
    }
}

void KaFiberPool::executeCallbackSafely_(const Task& task) {
    try {
        task();
    } catch (const std::exception& error) {
        KA_LOG_ERROR(kCategory) << "Unhandled exception in fiber callback: " << error.what();
    } catch (...) {
        KA_LOG_ERROR(kCategory) << "Unhandled unknown exception in fiber callback";
    }
}

KaFiberPool::FiberSlot* KaFiberPool::finishTask_(FiberSlot* slot) {
    {
        // Destroyed before the lock is taken: its captured state may post to this loop.
        Task finished = std::move(slot->task);
        slot->task = nullptr;
    }
    const bool turnGoesOn = continuation_ != nullptr && observer_.load() == nullptr &&
                            (preemptFlagCell_ == nullptr || !preemptFlagCell_->load()) &&
                            continuation_(continuationContext_);
    PoolLock lock(mutex_);
    ++completedCount_;
    slot->yieldId = 0;
    slot->running = false;
    slot->parked = false;
    slot->queuedForResume = false;
    slot->hasTask = false;
    slot->fresh = false;
    slot->resumed = false;
    // This fiber runs on until it switches to the main fiber; only the owning thread
    // dispatches, so nothing can take it up again before that.
    returnWorkerLocked_(slot);
    putOnIdleListLocked_(slot);
    return turnGoesOn ? takeNextInTurnLocked_() : nullptr;
}

// The next turn's dispatch, made by the fiber that just gave its worker back: the same
// lane choice, task and idle slot, and the worker lent is this fiber's own (the one
// returned last), so the task runs here without two switches. Only a posted task on a
// normal idle slot is taken this way; a resumable fiber, a reserve slot or a dispatch
// that would fail is left to the next turn.
KaFiberPool::FiberSlot* KaFiberPool::takeNextInTurnLocked_() {
    if (shutDown_ || idleSlots_.empty() || idleWorkers_.empty())
        return nullptr;
    const int lane = chooseLaneLocked_(false);
    if (lane < 0 || !lanes_[lane].resumable.empty() || lanes_[lane].taken.empty())
        return nullptr;
    chooseLaneLocked_(true);
    Task task;
    if (!takeNextTaskLocked_(lane, task))
        return nullptr; // the counter ran ahead of the queue; the next turn looks again
    FiberSlot* slot = takeIdleSlotLocked_(lane);
    lendWorkerLocked_(slot); // takes the worker just returned: it cannot fail
    startTaskLocked_(slot, lane, task);
    currentSlot_ = slot;
    if (dispatchStartCell_ != nullptr)
        *dispatchStartCell_ = steadyNowNs();
    return slot;
}

bool KaFiberPool::yieldCurrent(int yieldId, const std::atomic<bool>* keepWaiting) {
    KaCoreApplication* application = KaCoreApplication::instance(false);
    if (application == nullptr)
        return false;
    KaFiberPool& pool = application->fiberPool();
    FiberSlot* slot = pool.currentSlot_;
    if (slot == nullptr || slot->fiber == nullptr || slot->fiber != kacore::linux_fiber::currentFiberRef() ||
        pool.mainFiber_ == nullptr)
        return false;
    return pool.parkCurrent_(slot, yieldId, keepWaiting);
}

bool KaFiberPool::parkCurrent_(FiberSlot* slot, int yieldId, const std::atomic<bool>* keepWaiting) {
    {
        PoolLock lock(mutex_);
        if (keepWaiting != nullptr && !keepWaiting->load())
            return false; // ended before the fiber could park: nothing would wake it
        auto found = waiting_.find(yieldId);
        if (found != waiting_.end() && found->second != nullptr && found->second != slot)
            found->second->yieldId = 0; // the earlier holder of the id loses it
        waiting_[yieldId] = slot;
        slot->yieldId = yieldId;
        slot->parked = true;
        slot->running = false;
        // A parked slot stays busy: it is neither idle nor free for another task.
    }
    if (currentFiberCell_ != nullptr)
        *currentFiberCell_ = nullptr;
    if (dispatchStartCell_ != nullptr)
        *dispatchStartCell_ = 0;
    SwitchToFiber(mainFiber_);
    return true;
}

void KaFiberPool::resumeSlotLocked_(FiberSlot* slot, KaFiberLane lane) {
    slot->parked = false;
    slot->resumeLane = static_cast<int>(lane);
    slot->yieldId = 0;
    if (!slot->queuedForResume)
        queueResumableLocked_(slot, kaFiberLaneIndex(lane));
}

// The loop's counts grow here outside a post: under taskMutex_, so that the posters'
// view of them is renewed in the same step.
void KaFiberPool::queueResumableLocked_(FiberSlot* slot, int index) {
    Lane_& queues = lanes_[index];
    queues.resumable.push_back(slot);
    slot->queuedForResume = true;
    PoolLock taskLock(taskMutex_);
    queues.resumableCount.store(static_cast<std::int32_t>(queues.resumable.size()));
    queues.seenLoopWork =
        queues.takenCount.load(std::memory_order_relaxed) + queues.resumableCount.load(std::memory_order_relaxed);
    raiseHighWaterLocked_(index);
}

bool KaFiberPool::unYield(int yieldId, KaFiberLane lane) {
    PoolLock lock(mutex_);
    auto found = waiting_.find(yieldId);
    if (found == waiting_.end())
        return false;
    FiberSlot* slot = found->second;
    waiting_.erase(found);
    if (slot == nullptr || slot->fiber == nullptr)
        return false;
    resumeSlotLocked_(slot, lane);
    return true;
}

// The lane counters are kept under the lock but read without it: a loop that looks
// and finds nothing still cannot miss work, because every post also wakes the loop
// after queuing (see KaCoreApplication::wakeUp).
bool KaFiberPool::hasWork() const {
    for (int lane = 0; lane < 4; ++lane) {
        if (laneWork_(lane) > 0)
            return true;
    }
    return false;
}

bool KaFiberPool::hasWorkOnLane(KaFiberLane lane) const {
    return laneWork_(kaFiberLaneIndex(lane)) > 0;
}

bool KaFiberPool::hasWorkOnLanes1To3() const {
    return laneWork_(1) > 0 || laneWork_(2) > 0 || laneWork_(3) > 0;
}

bool KaFiberPool::isInPoolFiber() const {
    return currentSlot_ != nullptr && currentSlot_->fiber != nullptr &&
           currentSlot_->fiber == kacore::linux_fiber::currentFiberRef();
}

void KaFiberPool::shutdown() {
    if (isInPoolFiber()) {
        // It would free the stack it runs on.
        KA_LOG_ERROR(kCategory) << "KaFiberPool::shutdown called from one of its own fibers; ignored.";
        return;
    }
    std::vector<void*> fibers;
    std::vector<Task> droppedTasks;
    std::vector<std::unique_ptr<FiberSlot>> droppedSlots;
    std::vector<std::unique_ptr<Worker>> droppedWorkers;
    {
        PoolLock lock(mutex_);
        PoolLock taskLock(taskMutex_);
        shutDown_ = true;
        for (auto& slot : slots_) {
            slot->fiber = nullptr;
            slot->worker = nullptr;
        }
        for (auto& worker : workers_) {
            if (worker->fiber != nullptr && worker->fiber != mainFiber_)
                fibers.push_back(worker->fiber);
        }
        droppedWorkers = std::move(workers_);
        workers_.clear();
        idleWorkers_.clear();
        for (Lane_& lane : lanes_) {
            for (std::deque<Task>* tasks : {&lane.taken, &lane.posted}) {
                for (Task& task : *tasks)
                    droppedTasks.push_back(std::move(task));
                tasks->clear();
            }
            lane.resumable.clear();
            lane.takenCount.store(0);
            lane.resumableCount.store(0);
            lane.postedCount.store(0);
            lane.seenLoopWork = 0;
        }
        waiting_.clear();
        idleSlots_.clear();
        idleReserveSlots_.clear();
        droppedSlots = std::move(slots_);
        slots_.clear();
        warm_.store(false);
        currentSlot_ = nullptr;
        loopLoad_.store(0);
        postedLoad_.store(0);
        seenLoopLoad_ = 0;
        normalFibers_ = 0;
        reserveFibers_ = 0;
    }
    // Tasks (queued or held by slots) die outside the lock; then the stacks go.
    droppedTasks.clear();
    droppedSlots.clear();
    for (void* fiber : fibers)
        kacore::linux_fiber::releaseFiber(fiber);
}

bool KaFiberPool::isShutDown() const {
    PoolLock lock(taskMutex_);
    return shutDown_;
}

KaFiberPool::Statistics KaFiberPool::statistics() const {
    PoolLock lock(mutex_);
    PoolLock taskLock(taskMutex_);
    Statistics figures;
    for (const auto& slot : slots_) {
        if (slot->fiber == nullptr)
            continue;
        if (slot->running)
            ++figures.runningFibers;
    }
    figures.normalFibers = normalFibers_;
    figures.reserveFibers = reserveFibers_;
    figures.idleFibers = static_cast<std::int32_t>(idleSlots_.size() + idleReserveSlots_.size());
    figures.parkedFibers = static_cast<std::int32_t>(waiting_.size());
    for (int lane = 0; lane < 4; ++lane) {
        figures.laneDepth[lane] = static_cast<std::int32_t>(lanes_[lane].taken.size() + lanes_[lane].posted.size() +
                                                            lanes_[lane].resumable.size());
        figures.highWater[lane] = lanes_[lane].highWater.load(std::memory_order_relaxed);
    }
    figures.rejected = rejectedCount_.load(std::memory_order_relaxed);
    figures.completed = completedCount_;
    figures.reused = reusedCount_;
    return figures;
}

std::int32_t KaFiberPool::queuedTaskCount() const {
    std::int32_t count = 0;
    for (const Lane_& queues : lanes_) {
        const std::int32_t posted = queues.postedCount.load(); // first, as in laneWork_
        count += posted + queues.takenCount.load();
    }
    return count;
}
