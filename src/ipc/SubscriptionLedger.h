#pragma once

#include "core/types/KaString.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace ka::ipc::detail {

// The subscriber rows this process holds, as it registered them: what the subscribers
// heartbeat puts back when another process damaged or emptied the shared table.
class SubscriptionLedger {
public:
    struct Entry {
        KaString domain;
        KaString object;
        KaString signal;
        KaString subscriberObject;
        std::uint32_t references = 0;
    };

    static SubscriptionLedger& instance();

    void add(std::uint64_t key, const KaString& domain, const KaString& object, const KaString& signal,
             const KaString& subscriberObject);
    void drop(std::uint64_t key);
    // Whether this process holds a subscription of the key.
    bool holds(std::uint64_t key);
    // The rows of one domain, keyed by their subscription hash.
    std::vector<std::pair<std::uint64_t, Entry>> entriesOf(const KaString& domain);

private:
    SubscriptionLedger() = default;

    std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
};

} // namespace ka::ipc::detail
