/*
 * Keeps this process listed in the shared applications table from registration until a normal
 * exit. Registering a domain adds it to a process-wide set and gives it a beat in the book; the
 * beat takes the table lock and refreshes the row. At exit the set is copied, the pid is taken out
 * of each domain's row, and the beats are stopped. The set is guarded by the book's own mutex, the
 * rows by the mutex in the table header.
 */
#include "ipc/AppsTableProcessHooks.h"

#include "ipc/RegistryUtil.h"

#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

namespace ka::ipc::detail {

HeartbeatBook& AppsRegistryTable::ProcessHooks::book_() {
    // Never destroyed: the exit hook uses it after static destructors may have
    // run.
    static auto* book = new HeartbeatBook;
    return *book;
}

std::mutex& AppsRegistryTable::ProcessHooks::mtx_() {
    return book_().mtx();
}

std::map<KaString, HeartbeatBook::AliveFlag>& AppsRegistryTable::ProcessHooks::heartbeats_() {
    return book_().heartbeats();
}

std::set<KaString>& AppsRegistryTable::ProcessHooks::domains_() {
    static auto* domains = new std::set<KaString>;
    return *domains;
}

void AppsRegistryTable::ProcessHooks::ensureInstalled_() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&AppsRegistryTable::ProcessHooks::onExit_); });
}

void AppsRegistryTable::ProcessHooks::onRegisterDomain(const KaString& domain) {
    ensureInstalled_();
    {
        // Released before ensure is called, because ensure locks this same mutex and would
        // otherwise deadlock.
        std::lock_guard lock(mtx_());
        domains_().insert(domain);
    }
    book_().ensure(domain, &heartbeat);
}

void AppsRegistryTable::ProcessHooks::heartbeat(const KaString& domain) {
    const auto mapping = openOrCreate_();
    if (!mapping)
        return;
    AppsTableLayout& table = *mapping->layout();
    RobustMutex::Guard guard(&table.header.mutex, RobustMutex::Guard::TryOnly{});
    if (!guard.locked())
        return;
    const std::uint64_t now = nowMs();
    if (table.header.marker != kRowFormatMarker)
        table.header.marker = kRowFormatMarker;
    // Stale entries go first, so the row update can use the room they leave.
    cleanupStale_locked_(&table, now);
    upsertDomain_locked_(&table, domain, static_cast<std::uint32_t>(getpid()), now);
}

void AppsRegistryTable::ProcessHooks::onExit_() {
    cleanup_(true);
}

void AppsRegistryTable::ProcessHooks::cleanup_(bool tryOnly) {
    // An exception that left an exit handler would end the process through std::terminate; stopAll
    // stands after the try, so it runs even after a failure.
    try {
        std::vector<KaString> domains;
        {
            std::lock_guard lock(mtx_());
            // Works on a copy, so the process mutex is not held while table locks are taken.
            domains.assign(domains_().begin(), domains_().end());
        }
        const auto self = static_cast<std::uint32_t>(getpid());
        for (const KaString& domain : domains) {
            const auto mapping = openOrCreate_();
            if (!mapping)
                continue;
            AppsTableLayout& table = *mapping->layout();
            // Declared after mapping and so destroyed before it: the mutex is let go while this
            // reference still holds the table.
            std::optional<RobustMutex::Guard> guard;
            if (tryOnly)
                guard.emplace(&table.header.mutex, RobustMutex::Guard::TryOnly{});
            else
                guard.emplace(&table.header.mutex);
            if (!guard->locked())
                continue;
            const std::uint64_t now = nowMs();
            cleanupStale_locked_(&table, now);
            leaveDomain_locked_(table, domain, self, now);
        }
    } catch (...) {
    }
    book_().stopAll();
}

// Takes the pid's slot out of the domain's row; a row left without slots goes,
// one that remains gets a fresh time.
void AppsRegistryTable::ProcessHooks::leaveDomain_locked_(AppsTableLayout& table, const KaString& domain,
                                                          std::uint32_t pid, std::uint64_t now) {
    const std::uint64_t key = domainKey(domain);
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        AppLayout& row = table.rows[i];
        if (row.key != key)
            continue;
        // The count comes from shared memory, so it is clamped to keep the loop inside the slot
        // arrays.
        std::uint32_t slots = row.pidCount < AppLayout::kPidSlots ? row.pidCount : AppLayout::kPidSlots;
        for (std::uint32_t k = 0; k < slots; ++k) {
            if (row.pids[k] != pid)
                continue;
            // The last slot fills the gap, so order is not kept: with three slots and the pid in
            // slot 0, slot 2 moves to 0 and the count becomes 2.
            row.pids[k] = row.pids[slots - 1];
            row.pidLastSeenMs[k] = row.pidLastSeenMs[slots - 1];
            row.pidCount = --slots;
            break;
        }
        if (slots == 0)
            removeRow(table, i, count);
        else
            row.lastSeenMs = now;
        return;
    }
}

} // namespace ka::ipc::detail
