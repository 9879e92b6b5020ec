/*
 * Keeps a process-wide, reference-counted record of subscriptions by key, with one mutex guarding
 * the map. An entry lasts until drop() has matched each add(), and entriesOf() returns copies that
 * stay usable after the lock is released.
 */
#include "ipc/SubscriptionLedger.h"

namespace ka::ipc::detail {

SubscriptionLedger& SubscriptionLedger::instance() {
    // Never destroyed: heartbeats and handle releases may run until the very end.
    static auto* ledger = new SubscriptionLedger;
    return *ledger;
}

void SubscriptionLedger::add(std::uint64_t key, const KaString& domain, const KaString& object, const KaString& signal,
                             const KaString& subscriberObject) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    // A key just created by operator[] has zero references; later adds keep the first texts.
    if (entry.references == 0)
        entry = Entry{domain, object, signal, subscriberObject, 0};
    // Stops at the maximum, because wrapping to zero would make a held entry look new.
    if (entry.references != 0xFFFFFFFFU)
        ++entry.references;
}

void SubscriptionLedger::drop(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end())
        return;
    // After two adds, the first drop goes from 2 to 1 and the second erases.
    if (found->second.references < 2)
        entries_.erase(found);
    else
        --found->second.references;
}

bool SubscriptionLedger::holds(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    return entries_.count(key) != 0;
}

std::vector<std::pair<std::uint64_t, SubscriptionLedger::Entry>> SubscriptionLedger::entriesOf(const KaString& domain) {
    std::vector<std::pair<std::uint64_t, Entry>> result;
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_) {
        if (entry.domain == domain)
            result.emplace_back(key, entry);
    }
    return result;
}

} // namespace ka::ipc::detail
