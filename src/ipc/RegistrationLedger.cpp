/*
 * Keeps one process-wide map from row key to the row as last noted, with a mutex taken by each
 * operation on it. Callers get copies of the entries, which they can use after the lock is
 * released.
 */
#include "ipc/RegistrationLedger.h"

namespace ka::ipc::detail {

RegistrationLedger& RegistrationLedger::instance() {
    // Never destroyed: heartbeats may run until the very end of the process.
    static auto* ledger = new RegistrationLedger;
    return *ledger;
}

void RegistrationLedger::note(std::uint64_t key, Entry entry) {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(entry);
}

bool RegistrationLedger::holds(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    return entries_.count(key) != 0;
}

void RegistrationLedger::forget(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

std::vector<std::pair<std::uint64_t, RegistrationLedger::Entry>> RegistrationLedger::entriesOf(const KaString& domain) {
    std::vector<std::pair<std::uint64_t, Entry>> result;
    std::lock_guard lock(mutex_);
    // The map is ordered by key, not domain, so finding a domain's rows visits every entry.
    for (const auto& [key, entry] : entries_) {
        if (entry.domain == domain)
            result.emplace_back(key, entry);
    }
    return result;
}

} // namespace ka::ipc::detail
