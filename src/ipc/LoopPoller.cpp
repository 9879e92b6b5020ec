#include "ipc/LoopPoller.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPollerDispatchRegistry.h"

#include <exception>
#include <optional>
#include <vector>

namespace ka::ipc::detail {

namespace {

// Deliveries noted by the tasks of passes on this thread.
thread_local std::uint64_t t_deliveries = 0;

} // namespace

LoopPoller& LoopPoller::instance() {
    // Never destroyed: epoll threads and exit handlers may still reach it at exit.
    static auto* poller = new LoopPoller;
    return *poller;
}

std::uint64_t LoopPoller::dispatchSlotValue() {
    return reinterpret_cast<std::uint64_t>(&LoopPoller::dispatchSelf_);
}

void LoopPoller::dispatchSelf_() {
    instance().tick_();
}

std::uint64_t LoopPoller::add(Function function) {
    auto task = std::make_shared<Task>();
    task->function = std::move(function);
    std::uint64_t id;
    {
        // Claiming under the mutex keeps a concurrent removal of the last task from
        // clearing the slot after it was found.
        std::lock_guard lock(mutex_);
        LoopPollerDispatchRegistry::claimSlot(dispatchSlotValue());
        id = nextId_++;
        tasks_[id] = std::move(task);
        pass_.reset();
    }
    ensureIpcWakeup_();
    return id;
}

void LoopPoller::remove(std::uint64_t id) {
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(mutex_);
        auto found = tasks_.find(id);
        if (found == tasks_.end())
            return;
        task = std::move(found->second);
        tasks_.erase(found);
        pass_.reset();
        if (tasks_.empty()) {
            LoopPollerDispatchRegistry::releaseSlots(dispatchSlotValue());
            std::lock_guard wakeupLock(wakeup_.mutex_);
            wakeup_.detachLocked_();
        }
    }
    task->active = false;
}

void LoopPoller::tick_() {
    // The list of a pass is made again only after the tasks changed; a pass holds its own,
    // so tasks added meanwhile wait for the next pass and removed ones are skipped.
    std::shared_ptr<const Pass> pass;
    {
        std::lock_guard lock(mutex_);
        if (!pass_) {
            auto fresh = std::make_shared<Pass>();
            fresh->reserve(tasks_.size());
            for (const auto& entry : tasks_)
                fresh->push_back(entry.second);
            pass_ = std::move(fresh);
        }
        pass = pass_;
    }
    // Every task runs: a task after one that throws was run for a wake-up of its own, which
    // no later pass would bring again. The first exception goes on once the pass is through.
    std::exception_ptr failure;
    for (const auto& task : *pass) {
        if (!task->active || !task->function)
            continue;
        try {
            task->function();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::size_t LoopPoller::taskCount() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void LoopPoller::ensureIpcWakeup_() {
    KaCoreApplication* loop = KaCoreApplication::instance(false);
    if (loop == nullptr)
        return;
    {
        std::lock_guard lock(wakeup_.mutex_);
        if (wakeup_.state_ == IpcWakeup::State::Detached)
            wakeup_.attachLocked_(loop);
    }
    // A new subscription gets a first pass at data that is already there.
    loop->postEventOnLane([] { runDispatchTable_(); }, KaFiberLane::Normal);
}

// Decides from the table whether this process's dispatch runs. Slot values are never
// called: whatever a slot holds, the dispatch run is this process's own, once. Without a
// table (its name held by an object of another account that an earlier process of this
// pid left, which this process may not remove) the process's tasks still run; the failure
// to make it is kept, so that a wake-up costs no system calls of a retry.
void LoopPoller::runDispatchTable_() {
    const std::optional<bool> slotSet = LoopPollerDispatchRegistry::anySlotSet();
    const bool due = slotSet.has_value() ? *slotSet : instance().taskCount() != 0;
    if (due)
        dispatchSelf_();
}

void LoopPoller::noteDelivery() noexcept {
    ++t_deliveries;
}

void LoopPoller::noteDeliveryDeferred() noexcept {
    if (t_deliveries > 0)
        --t_deliveries;
}

void LoopPoller::retryPassSoon() {
    IpcWakeup& wakeup = instance().wakeup_;
    wakeup.retryPass_(wakeup.retryTimerId_, kRetryDelay);
}

void LoopPoller::retryPassLater() {
    IpcWakeup& wakeup = instance().wakeup_;
    wakeup.retryPass_(wakeup.laterRetryTimerId_, kLaterRetryDelay);
}

std::uint64_t LoopPoller::deliveriesOnThisThread_() {
    return t_deliveries;
}

LoopPoller::WakeupStats LoopPoller::wakeupStats() const {
    return wakeup_.stats_();
}

void LoopPoller::setWakeupPacing_(LoopPollerPassPacer::Settings settings) {
    wakeup_.pacer_.reset(settings);
}

} // namespace ka::ipc::detail
