#pragma once

#include "core/types/KaJsonValue.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "ipc/RegistryLayout.h"
#include "ipc/RegistryRowWriterProof.h"
#include "ipc/RegistryTableMapping.h"
#include "ipc/ShmObjectFile.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ka::ipc::detail {

// The registry of a domain: one row per published signal or queue, naming its object,
// shared-memory object, argument types and owning process. Best effort: nothing here
// throws or reports failure.
class RegistryTable {
public:
    using Mapping = RegistryTableMapping<RegistryTableLayout>;
    // The per-domain registry heartbeat (RegistryTableProcessHooks.h).
    struct ProcessHooks;

    static std::shared_ptr<Mapping> openOrCreate_(const KaString& domain);

    // "/ka_ipc_registry_" + the domain's suffix.
    static KaString tableName(const KaString& domain);
    static std::uint64_t rowKey(const KaString& domain, const KaString& object, const KaString& signal);

    // Writes or refreshes the row of a signal or queue. A row whose recorded owner is
    // alive and fresh, and may have written it, keeps its owner. A full table makes room
    // for it by giving up a row no process of the layer wrote or the row silent longest
    // (evictOneRow); a table full of fresh rows of living writers leaves it unlisted.
    static void registerSignal(const KaString& domain, const KaString& object, const KaString& signal,
                               const KaString& shmName, std::uint64_t typeId, const KaString& typeName);

    // The live rows of the domain, stale ones purged first, as JSON objects in table
    // order: "hash", "typeId", "pid", "lastSeenMs", "shmName", "domain", "object",
    // "signal" and "typeName". Empty when the table cannot be opened.
    static KaList<KaJsonValue> snapshot(const KaString& domain);
    // The same rows as they lie in the table, without a JSON object built for each:
    // discovery reads them at every change of the registry. Empty when the table cannot
    // be opened or turned out damaged.
    static std::vector<RegistryLayout> liveRows(const KaString& domain);

    // Removes stale rows; the caller holds the table lock.
    static void cleanupStale_locked_(RegistryTableLayout* layout, std::uint64_t now);

    // Writes back every row this process registered in the domain, as it registered it
    // (writeRow_locked_): its own rows get a fresh time and their type and texts again,
    // which any account may have rewritten; rows missing from the table (a process whose
    // loop was held up past the stale time loses its rows to another's purge, and would
    // otherwise stay unlisted while it lives) are written anew; a row another process
    // holds stays its own unless that owner may be replaced. True when a row of this
    // process's was written. The caller holds the lock.
    static bool restoreOwnRows_locked_(RegistryTableLayout& table, const ShmObjectFile& tableFile,
                                       const KaString& domain);

    // Removes the rows that name this process as their owner but that it never wrote
    // (RegistrationLedger): rows written in its name would otherwise live as long as it
    // does, refreshed by its own heartbeat. The caller holds the lock.
    static void dropRowsForgedInOwnName_locked_(RegistryTableLayout& table);

    // The change signal's own row, which never triggers a change notification.
    static bool isRegistryChangeRow(const KaString& object, const KaString& signal);

private:
    // A table opened anew after damage (made anew, it may list nobody) gets this process's
    // rows back at once rather than at its next heartbeat, so that lookups find them.
    static void putBackOwnRows_(Mapping& mapping, const KaString& domain);
    // The live rows, copied under the table's lock and described after it; what was built
    // stands when building fails.
    static void snapshotLocked_(RegistryTableLayout& table, KaList<KaJsonValue>& entries);
    // True when the row was written; `owned` tells whether it is this process's then.
    static bool writeRow_locked_(RegistryTableLayout& table, RegistryRowWriterProof& proof, const KaString& domain,
                                 const KaString& object, const KaString& signal, const KaString& shmName,
                                 std::uint64_t typeId, const KaString& typeName, bool* owned = nullptr);
    // Makes room for one row in a full table; false when there is none to give.
    static bool makeRoom_locked_(RegistryTableLayout& table, RegistryRowWriterProof& proof, std::uint64_t now);
    // The live rows, stale ones purged first, copied under the table's lock.
    static void copyLiveRowsLocked_(RegistryTableLayout& table, std::vector<RegistryLayout>& rows);
};

} // namespace ka::ipc::detail
