#include "core/runtime/KaCoreApplication.h"

#include "core/object/KaEvent.h"
#include "core/object/KaObject.h"
#include "core/runtime/KaThread.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {

// Owns a forwarded event until it is queued on the receiver's loop; a forwarding task
// that is dropped unrun (its thread ended, its loop refused it) deletes the event.
using ForwardedEvent = std::shared_ptr<std::unique_ptr<KaEvent>>;

// Runs on the receiver's thread: queues the event on that thread's loop.
void kaForwardPostedEventToReceiverThread(KaObject* receiver, std::uint64_t serial, const ForwardedEvent& event,
                                          int priority) {
    KaCoreApplication* application = KaCoreApplication::instance(false);
    if (application == nullptr || !KaObject::isLive(receiver, serial)) {
        event->reset();
        return;
    }
    application->postEvent(receiver, event->release(), priority);
}

// True when the event goes to the receiver's own thread rather than into this queue:
// the receiver lives on another live thread (or one whose loop has not started yet).
bool belongsToAnotherThread(KaObject* receiver, ka::atomic::Thread*& owner) {
    owner = receiver->thread();
    if (owner == nullptr)
        return false;
    const ka::atomic::Thread::LiveInfo info = ka::atomic::Thread::liveInfo(owner);
    return info.live && (info.nativeId == std::thread::id() || info.nativeId != std::this_thread::get_id());
}

// Offers the event to the filters of a list, newest first, while the receiver lives.
// The walk keeps the length the list had when it began and stays within its current
// bounds, so a filter may install or remove filters. True when a filter consumed it.
bool offerToFilters(const std::vector<KaObject*>& filters, KaObject* receiver, std::uint64_t serial, KaEvent* event) {
    for (std::size_t index = filters.size(); index-- > 0;) {
        if (!KaObject::isLive(receiver, serial))
            return false;
        if (index >= filters.size())
            continue;
        if (kaDispatchEventFilter(filters[index], receiver, event))
            return true;
    }
    return false;
}

} // namespace

// ---- Posting ---------------------------------------------------------------------------

void KaCoreApplication::postEvent(KaObject* receiver, KaEvent* event, int priority) {
    std::unique_ptr<KaEvent> owned(event);
    if (receiver == nullptr || owned == nullptr)
        return;
    const std::uint64_t serial = KaObject::liveSerial(receiver);
    ka::atomic::Thread* owner = nullptr;
    if (serial != 0 && belongsToAnotherThread(receiver, owner)) {
        auto forwarded = std::make_shared<std::unique_ptr<KaEvent>>(std::move(owned));
        KaObject::Task task = [receiver, serial, forwarded, priority] {
            kaForwardPostedEventToReceiverThread(receiver, serial, forwarded, priority);
        };
        // A thread that died since the test above takes no tasks: queue here instead,
        // where the turn drops the event if the receiver is gone.
        if (ka::atomic::Thread::postTaskIfLive(owner, task))
            return;
        owned = std::move(*forwarded);
    }
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        auto& queue = priority > 0 ? highPriorityEvents_ : normalEvents_;
        queue.push_back(PostedObjectEvent_{receiver, serial, std::move(owned), priority});
        publishQueueSizesLocked_();
    }
    wakeUp();
}

// ---- Delivery ----------------------------------------------------------------------------

std::size_t KaCoreApplication::objectEventCountLocked_(ObjectEventQueue_ queue) const {
    return queue == ObjectEventQueue_::High ? highPriorityEvents_.size() : normalEvents_.size();
}

void KaCoreApplication::publishQueueSizesLocked_() {
    queuedObjectEvents_.store(highPriorityEvents_.size() + normalEvents_.size(), std::memory_order_release);
    registeredTimers_.store(timers_.size(), std::memory_order_release);
}

bool KaCoreApplication::deliverNextObjectEvent_(std::unique_lock<std::mutex>& lock, ObjectEventQueue_ queue) {
    auto& events = queue == ObjectEventQueue_::High ? highPriorityEvents_ : normalEvents_;
    if (events.empty())
        return false;
    PostedObjectEvent_ posted = std::move(events.front());
    events.pop_front();
    publishQueueSizesLocked_();
    lock.unlock();
    // The event is deleted when posted goes, delivered or not, also when notify throws.
    if (posted.event && posted.receiver != nullptr && KaObject::isLive(posted.receiver, posted.serial))
        notify(posted.receiver, posted.event.get());
    return true;
}

bool KaCoreApplication::notify(KaObject* receiver, KaEvent* event) {
    if (receiver == nullptr || event == nullptr)
        return false;
    const std::uint64_t serial = KaObject::liveSerial(receiver);
    if (serial == 0)
        return false;
    ProfilerSessionList sessions;
    if (hasProfilerSessions_.load(std::memory_order_relaxed))
        sessions = autoRuntimeProfilerSessionsForCurrentThread_();
    MultiRuntimeScopedSpan_ span(std::move(sessions), KaRuntimeTimingKind::ObjectEvent, "object_event",
                                 KaFiberLane::Normal, true);

    // Restored also when a filter or the handler throws.
    class InDelivery {
    public:
        explicit InDelivery(KaEvent* event) : event_(event), previous_(event->isInDelivery()) {
            event_->setInDelivery(true);
        }
        ~InDelivery() { event_->setInDelivery(previous_); }
        InDelivery(const InDelivery&) = delete;
        InDelivery& operator=(const InDelivery&) = delete;

    private:
        KaEvent* event_;
        bool previous_;
    } inDelivery(event);

    if (offerToFilters(applicationEventFilters_, receiver, serial, event) ||
        (KaObject::isLive(receiver, serial) && offerToFilters(receiver->eventFilters(), receiver, serial, event))) {
        event->setAccepted(true);
        return true;
    }
    return KaObject::isLive(receiver, serial) && receiver->event(event);
}

void KaCoreApplication::sendEvent(KaObject* receiver, KaEvent* event) {
    if (receiver == nullptr || event == nullptr)
        return;
    const std::uint64_t serial = KaObject::liveSerial(receiver);
    if (serial == 0)
        return;
    if (KaCoreApplication* application = instance(false)) {
        application->notify(receiver, event);
        return;
    }
    // Without a loop: the receiver's own filters only, and a consuming filter leaves
    // the accepted flag as it was.
    if (offerToFilters(receiver->eventFilters(), receiver, serial, event))
        return;
    if (KaObject::isLive(receiver, serial))
        receiver->event(event);
}

void KaCoreApplication::installEventFilter(KaObject* filter) {
    if (filter != nullptr)
        applicationEventFilters_.push_back(filter);
}

void KaCoreApplication::removeEventFilter(KaObject* filter) {
    applicationEventFilters_.erase(
        std::remove(applicationEventFilters_.begin(), applicationEventFilters_.end(), filter),
        applicationEventFilters_.end());
}
