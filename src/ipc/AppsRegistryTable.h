#pragma once

#include "core/types/KaString.h"
#include "ipc/AppLayout.h"
#include "ipc/RegistryTableMapping.h"

#include <cstdint>
#include <memory>

namespace ka::ipc::detail {

// The machine-wide applications table: one row per domain with the pids of the
// processes that use it. Best effort: nothing here throws or reports failure.
class AppsRegistryTable {
public:
    using Mapping = RegistryTableMapping<AppsTableLayout>;
    // The applications heartbeat and the exit clean-up (AppsTableProcessHooks.h).
    struct ProcessHooks;

    static std::shared_ptr<Mapping> openOrCreate_();

    // "/ka_ipc_registry"
    static KaString tableName();
    static std::uint64_t domainKey(const KaString& domain);

    // Adds or refreshes this process in the domain's row.
    static void registerDomain(const KaString& domain);

    // The row update shared by registration and the applications heartbeat: the
    // domain's row gets the time, its texts and the pid's slot (refreshed, or appended
    // while fewer than 16 are used); a missing row is appended while fewer than 64 rows
    // are used. The caller holds the table lock.
    static void upsertDomain_locked_(AppsTableLayout* layout, const KaString& domain, std::uint32_t pid,
                                     std::uint64_t now);

    // Removes stale pid slots and rows left without slots; the caller holds the table lock.
    static void cleanupStale_locked_(AppsTableLayout* layout, std::uint64_t now);

private:
    static void upsertPid_(AppLayout& row, std::uint32_t pid, std::uint64_t now);
    static bool purgeSlots_(AppLayout& row, bool markerSet, std::uint64_t now);
};

} // namespace ka::ipc::detail
