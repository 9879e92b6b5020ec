#pragma once

#include "core/types/KaString.h"

#include <cstdint>

namespace ka::ipc::detail {

// What publishers and pushers share: waking the subscribed processes and registering a
// new subscription.
class SubscriberWakeup {
public:
    // Sends one wake-up datagram to every distinct process subscribed to (domain, object,
    // name), in ascending pid order. Failures are swallowed: the value is already stored.
    static void wakeSubscribers(const KaString& domain, const KaString& object, const KaString& name) noexcept;

    // The subscriber-object name of a new subscription: the calling thread's scoped name,
    // or, when that is empty and an automatic number is given, "__rqsub__<pid>|<number>".
    static KaString subscriberObjectFor(std::uint32_t pid, std::uint64_t automaticNumber);
};

} // namespace ka::ipc::detail
