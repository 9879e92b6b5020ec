#pragma once

#include "ipc/SubscriptionHandle.h"

#include <utility>

namespace ka::ipc::detail {

// The subscription handle type of one signal or queue type: the same handle, a type of
// its own per Owner so that handles of different signals and queues do not mix.
template <typename Owner>
class TypedSubscription : public SubscriptionHandle {
public:
    TypedSubscription() = default;
    explicit TypedSubscription(SubscriptionHandle&& handle) noexcept : SubscriptionHandle(std::move(handle)) {}
};

} // namespace ka::ipc::detail
