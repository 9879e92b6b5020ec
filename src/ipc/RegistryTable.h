#pragma once

#include "core/types/KaJsonValue.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "ipc/RegistryLayout.h"
#include "ipc/RegistryTableMapping.h"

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
    // alive and fresh keeps its owner; a full table leaves the signal unlisted.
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

    // Writes back the rows this process registered in the domain that are missing from the
    // table (a process whose loop was held up past the stale time loses its rows to
    // another's purge, and would otherwise stay unlisted while it lives); a row another
    // process holds is left alone. True when a row was written. The caller holds the lock.
    static bool restoreOwnRows_locked_(RegistryTableLayout& table, const KaString& domain);

    // The change signal's own row, which never triggers a change notification.
    static bool isRegistryChangeRow(const KaString& object, const KaString& signal);

private:
    // The live rows, copied under the table's lock and described after it; what was built
    // stands when building fails.
    static void snapshotLocked_(RegistryTableLayout& table, KaList<KaJsonValue>& entries);
    // The live rows, stale ones purged first, copied under the table's lock.
    static void copyLiveRowsLocked_(RegistryTableLayout& table, std::vector<RegistryLayout>& rows);
    static bool writeRow_locked_(RegistryTableLayout& table, const KaString& domain, const KaString& object,
                                 const KaString& signal, const KaString& shmName, std::uint64_t typeId,
                                 const KaString& typeName);
};

} // namespace ka::ipc::detail
