#pragma once

#include "core/types/KaString.h"
#include "ipc/AppLayout.h"
#include "ipc/RegistryRowWriterProof.h"
#include "ipc/RegistryTableMapping.h"
#include "ipc/ShmObjectFile.h"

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
    // domain's row gets the time, its texts and the pid's slot (refreshed, or appended);
    // a missing row is appended. A full table, or a row of 16 slots, makes room by giving
    // up a row or slot of no process that maps the table (tableFile) or the one silent
    // longest (evictOneRow); one full of fresh entries of living processes leaves the pid
    // out. The caller holds the table lock.
    static void upsertDomain_locked_(AppsTableLayout* layout, const ShmObjectFile& tableFile, const KaString& domain,
                                     std::uint32_t pid, std::uint64_t now);

    // Removes stale pid slots and rows left without slots; the caller holds the table lock.
    static void cleanupStale_locked_(AppsTableLayout* layout, std::uint64_t now);

private:
    // A table opened anew after damage (made anew, it may list nobody) gets this process's
    // slots back at once, for every domain it registered in, rather than at its next
    // heartbeat.
    static void putBackOwnRows_(Mapping& mapping);
    static void upsertPid_(AppLayout& row, RegistryRowWriterProof& proof, std::uint32_t pid, std::uint64_t now);
    static bool purgeSlots_(AppLayout& row, std::uint64_t now);
    // Gives up one slot of a row of 16 as evictOneRow gives up a row; false when none.
    static bool makeSlotRoom_(AppLayout& row, RegistryRowWriterProof& proof, std::uint64_t now);
};

} // namespace ka::ipc::detail
