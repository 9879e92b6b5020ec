#pragma once

#include "core/types/KaString.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/HeartbeatBook.h"

#include <map>
#include <mutex>
#include <set>

namespace ka::ipc::detail {

// This process in the machine-wide applications table: once a second, per
// domain it registered in, its pid slot in the domain's row is refreshed; at a
// normal exit it leaves every such row (a row left without processes goes). A
// process killed by a signal runs no exit hook; its slots go stale and others
// purge them.
struct AppsRegistryTable::ProcessHooks {
    // What registerDomain runs first: the exit hook (once per process), the
    // domain's membership and its heartbeat.
    static void onRegisterDomain(const KaString& domain);

    // One run: never waits for the table lock (a busy table skips the run),
    // restores a cleared row-format marker, purges stale slots and refreshes this
    // process's slot.
    static void heartbeat(const KaString& domain);

    // Leaves the applications table: this process's slot goes from every row of
    // its domains. A table's lock is waited for no longer than a lock of the layer is
    // ever held (RobustMutex::kHostileHold). Ends the applications heartbeats.
    static void cleanup_();

    // The exit hook: cleanup_.
    static void onExit_();

    static std::mutex& mtx_();
    static std::map<KaString, HeartbeatBook::AliveFlag>& heartbeats_();
    // The domains this process registered in the applications table.
    static std::set<KaString>& domains_();

private:
    static void ensureInstalled_();
    static void leaveDomain_locked_(AppsTableLayout& table, const KaString& domain, std::uint32_t pid,
                                    std::uint64_t now);
    static HeartbeatBook& book_();
};

} // namespace ka::ipc::detail
