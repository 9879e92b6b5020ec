/*
 * Gives each subscribed domain a recurring run that marks this process's rows as recently seen.
 * One HeartbeatBook, shared by the whole process, holds the mutex and the flags per domain;
 * ensureHeartbeat hands it the function to run.
 */
#include "ipc/SubscribersTableProcessHooks.h"

#include "ipc/RegistryUtil.h"

#include <unistd.h>

namespace ka::ipc::detail {

HeartbeatBook& SubscribersRegistryTable::ProcessHooks::book_() {
    // Never destroyed: heartbeats may run until the very end of the process.
    static auto* book = new HeartbeatBook;
    return *book;
}

std::mutex& SubscribersRegistryTable::ProcessHooks::mtx_() {
    return book_().mtx();
}

std::map<KaString, HeartbeatBook::AliveFlag>& SubscribersRegistryTable::ProcessHooks::heartbeats_() {
    return book_().heartbeats();
}

void SubscribersRegistryTable::ProcessHooks::ensureHeartbeat(const KaString& domain) {
    book_().ensure(domain, &heartbeat);
}

void SubscribersRegistryTable::ProcessHooks::heartbeat(const KaString& domain) {
    // Opened before the lock is tried, since opening may itself lock the table.
    const auto mapping = openOrCreate_(domain);
    if (!mapping)
        return;
    SubscribersTableLayout& table = *mapping->layout();
    RobustMutex::Guard guard(&table.header.mutex, RobustMutex::Guard::TryOnly{});
    if (!guard.locked())
        return;
    // One time serves the purge and the refresh, so this process's rows all get the same stamp.
    const std::uint64_t now = nowMs();
    if (table.header.marker != kRowFormatMarker)
        table.header.marker = kRowFormatMarker;
    cleanupStale_locked_(&table, now);
    const auto self = static_cast<std::uint32_t>(getpid());
    // Counted after the purge, because an earlier count could lead the loop past the rows still in
    // use.
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (table.rows[i].pid == self)
            table.rows[i].lastSeenMs = now;
    }
}

} // namespace ka::ipc::detail
