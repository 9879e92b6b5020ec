#include "ipc/RegistryTable.h"

#include "core/types/KaJsonObject.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmNaming.h"

#include <vector>

namespace ka::ipc::detail {

namespace {

// One row as the snapshot lists it; texts end at their first NUL, never past
// the field.
KaJsonValue snapshotEntry(const RegistryLayout& row) {
    KaJsonObject entry;
    entry["hash"] = KaJsonValue(hex64(row.key));
    entry["typeId"] = KaJsonValue(hex64(row.typeId));
    entry["pid"] = KaJsonValue(static_cast<long long>(row.ownerPid));
    entry["lastSeenMs"] = KaJsonValue(static_cast<double>(row.lastSeenMs));
    entry["shmName"] = KaJsonValue(fieldText(row.shmName, sizeof(row.shmName)));
    entry["domain"] = KaJsonValue(fieldText(row.domain, sizeof(row.domain)));
    entry["object"] = KaJsonValue(fieldText(row.object, sizeof(row.object)));
    entry["signal"] = KaJsonValue(fieldText(row.signal, sizeof(row.signal)));
    entry["typeName"] = KaJsonValue(fieldText(row.typeName, sizeof(row.typeName)));
    return KaJsonValue(std::move(entry));
}

} // namespace

KaList<KaJsonValue> RegistryTable::snapshot(const KaString& domain) {
    KaList<KaJsonValue> entries;
    try {
        const auto mapping = openOrCreate_(domain);
        if (!mapping)
            return entries;
        snapshotLocked_(*mapping->layout(), entries);
        // Rows read from a damaged table are nobody's.
        if (mapping->damagedAfterUse())
            entries.clear();
    } catch (...) {
        // The entries built so far stand; the guard has released the lock.
    }
    return entries;
}

std::vector<RegistryLayout> RegistryTable::liveRows(const KaString& domain) {
    std::vector<RegistryLayout> rows;
    try {
        const auto mapping = openOrCreate_(domain);
        if (!mapping)
            return rows;
        copyLiveRowsLocked_(*mapping->layout(), rows);
        if (mapping->damagedAfterUse())
            rows.clear();
    } catch (...) {
        rows.clear();
    }
    return rows;
}

void RegistryTable::snapshotLocked_(RegistryTableLayout& table, KaList<KaJsonValue>& entries) {
    // The rows are copied under the lock and described after it: building them takes far
    // longer, and a lock held longer than RobustMutex::kHostileHold is broken by others.
    std::vector<RegistryLayout> rows;
    copyLiveRowsLocked_(table, rows);
    for (const RegistryLayout& row : rows)
        entries.append(snapshotEntry(row));
}

void RegistryTable::copyLiveRowsLocked_(RegistryTableLayout& table, std::vector<RegistryLayout>& rows) {
    // Sized by the rows in use: room for the whole table would be a mapping of its own
    // under the address sanitizer, made and unmapped at every call.
    RobustMutex::Guard guard(&table.header.mutex);
    if (!guard.locked())
        return;
    cleanupStale_locked_(&table, nowMs());
    const std::uint32_t count = rowsInUse(table);
    rows.assign(table.rows, table.rows + count);
}

} // namespace ka::ipc::detail
