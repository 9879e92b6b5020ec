#pragma once

#include "core/types/KaString.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace ka::ipc::detail {

// What a signal or queue subscription holds: its delivery task in the process's loop
// poller and the identity of its row in the subscribers table. Move-only; releasing it
// (destruction, stop, or assignment over it) unregisters the row and removes the task.
//
// The handle and an armed expiry share one "registered" flag, so whichever of the two
// ends the subscription first unregisters it, exactly once.
class SubscriptionHandle {
public:
    using RegisteredFlag = std::shared_ptr<std::atomic<bool>>;

    SubscriptionHandle() = default;
    SubscriptionHandle(std::uint64_t taskId, KaString domain, KaString object, KaString name, std::uint32_t pid,
                       KaString subscriberObject);
    ~SubscriptionHandle();

    // What every connect does: adds the delivery task to the process's poller, registers
    // the subscriber row of this process and arms the expiry.
    static SubscriptionHandle subscribe(const KaString& domain, const KaString& object, const KaString& name,
                                        KaString subscriberObject, std::function<void()> deliveryTask, int expiryMs);

    SubscriptionHandle(SubscriptionHandle&& other) noexcept;
    SubscriptionHandle& operator=(SubscriptionHandle&& other) noexcept;
    SubscriptionHandle(const SubscriptionHandle&) = delete;
    SubscriptionHandle& operator=(const SubscriptionHandle&) = delete;

    // Ends the subscription now; the handle is empty afterwards. Never throws.
    void stop() noexcept;

    // After expiryMs (when positive) on the calling thread's loop, the subscription is
    // unregistered and its task removed, as if the handle had been released. Without a
    // loop on the calling thread no expiry is armed.
    void armExpiry(int expiryMs);

    // True while the subscription is registered (neither released nor expired).
    bool active() const { return registered_ != nullptr && registered_->load(); }
    bool empty() const { return taskId_ == 0; }

    std::uint64_t taskId() const { return taskId_; }
    const KaString& domain() const { return domain_; }
    const KaString& object() const { return object_; }
    const KaString& name() const { return name_; }
    std::uint32_t pid() const { return pid_; }
    const KaString& subscriberObject() const { return subscriberObject_; }

private:
    void takeFrom_(SubscriptionHandle& other) noexcept;

    std::uint64_t taskId_ = 0;
    KaString domain_;
    KaString object_;
    KaString name_;
    std::uint32_t pid_ = 0;
    KaString subscriberObject_;
    RegisteredFlag registered_;
};

} // namespace ka::ipc::detail
