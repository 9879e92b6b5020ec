/*
 * Ties a delivery task in the poller and a row in the subscribers table to one movable object.
 * subscribe() creates both and arms an optional timer; stop(), the destructor, move assignment and
 * that timer all lead to endSubscription(). The shared flag decides who unregisters the row, while
 * a zero task id marks a handle that holds nothing.
 */
#include "ipc/SubscriptionHandle.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/SubscribersRegistryTable.h"

#include <climits>
#include <unistd.h>
#include <utility>

namespace ka::ipc::detail {

namespace {

// Unregisters once, whoever calls first, then drops the delivery task. The poller
// ignores ids it no longer holds, so a second removal is harmless.
void endSubscription(const SubscriptionHandle::RegisteredFlag& registered, std::uint64_t taskId, const KaString& domain,
                     const KaString& object, const KaString& name, std::uint32_t pid,
                     const KaString& subscriberObject) noexcept {
    try {
        // exchange() returns the old value, so of stop() and a fired timer only the first reads
        // true and touches the table; a null flag skips it too.
        if (registered && registered->exchange(false))
            SubscribersRegistryTable::unregisterSubscription(domain, object, name, pid, subscriberObject);
        LoopPoller::instance().remove(taskId);
    } catch (...) {
    }
}

} // namespace

SubscriptionHandle::SubscriptionHandle(std::uint64_t taskId, KaString domain, KaString object, KaString name,
                                       std::uint32_t pid, KaString subscriberObject)
    : taskId_(taskId), domain_(std::move(domain)), object_(std::move(object)), name_(std::move(name)), pid_(pid),
      subscriberObject_(std::move(subscriberObject)), registered_(std::make_shared<std::atomic<bool>>(true)) {}

SubscriptionHandle SubscriptionHandle::subscribe(const KaString& domain, const KaString& object, const KaString& name,
                                                 KaString subscriberObject, std::function<void()> deliveryTask,
                                                 int expiryMs) {
    const std::uint64_t taskId = LoopPoller::instance().add(std::move(deliveryTask));
    const auto pid = static_cast<std::uint32_t>(getpid());
    SubscribersRegistryTable::registerSubscription(domain, object, name, pid, subscriberObject);
    // subscriberObject is moved only here, since the registration above still reads it.
    SubscriptionHandle handle(taskId, domain, object, name, pid, std::move(subscriberObject));
    handle.armExpiry(expiryMs);
    return handle;
}

SubscriptionHandle::~SubscriptionHandle() {
    stop();
}

SubscriptionHandle::SubscriptionHandle(SubscriptionHandle&& other) noexcept {
    takeFrom_(other);
}

SubscriptionHandle& SubscriptionHandle::operator=(SubscriptionHandle&& other) noexcept {
    if (this != &other) {
        // Comes first because takeFrom_ overwrites the task id and row identity needed to end the
        // held subscription.
        stop();
        takeFrom_(other);
    }
    return *this;
}

void SubscriptionHandle::takeFrom_(SubscriptionHandle& other) noexcept {
    // The zero left behind makes stop() return early in the source's destructor, so the moved
    // subscription stays registered.
    taskId_ = std::exchange(other.taskId_, 0);
    domain_ = std::move(other.domain_);
    object_ = std::move(other.object_);
    name_ = std::move(other.name_);
    pid_ = std::exchange(other.pid_, 0);
    subscriberObject_ = std::move(other.subscriberObject_);
    registered_ = std::move(other.registered_);
    // Moving need not leave a string empty, so the source's texts are cleared explicitly.
    other.domain_.clear();
    other.object_.clear();
    other.name_.clear();
    other.subscriberObject_.clear();
}

void SubscriptionHandle::stop() noexcept {
    // An expired handle still has its task id and passes this check; the cleared flag then keeps
    // its row from being unregistered twice.
    if (taskId_ == 0)
        return;
    endSubscription(registered_, taskId_, domain_, object_, name_, pid_, subscriberObject_);
    taskId_ = 0;
    registered_.reset();
}

void SubscriptionHandle::armExpiry(int expiryMs) {
    if (expiryMs <= 0 || taskId_ == 0)
        return;
    KaCoreApplication* loop = KaCoreApplication::instance(false);
    if (loop == nullptr)
        return;
    // Capped because 2147484 * 1000 would overflow an int: 5000 ms gives 5000000, while 2147483 ms
    // and above give INT_MAX.
    const int intervalUs = expiryMs >= INT_MAX / 1000 ? INT_MAX : expiryMs * 1000;
    // The action works on copies: the handle may be moved or gone when it fires.
    loop->addTimer(
        [registered = registered_, taskId = taskId_, domain = domain_, object = object_, name = name_, pid = pid_,
         subscriberObject = subscriberObject_] {
            endSubscription(registered, taskId, domain, object, name, pid, subscriberObject);
        },
        intervalUs, true, KaFiberLane::Normal);
}

} // namespace ka::ipc::detail
