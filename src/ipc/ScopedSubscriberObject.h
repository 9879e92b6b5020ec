#pragma once

#include "core/types/KaString.h"

namespace ka::ipc::detail {

// The subscriber-object name under which subscriptions made by the calling thread are
// registered; empty unless a ScopedSubscriberObject is alive on the thread.
KaString currentSubscriberObject_();

// Sets the calling thread's subscriber-object name for one scope and restores the
// previous one afterwards.
class ScopedSubscriberObject {
public:
    explicit ScopedSubscriberObject(const KaString& name);
    ~ScopedSubscriberObject();
    ScopedSubscriberObject(const ScopedSubscriberObject&) = delete;
    ScopedSubscriberObject& operator=(const ScopedSubscriberObject&) = delete;

private:
    KaString previous_;
};

} // namespace ka::ipc::detail
