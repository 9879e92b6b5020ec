#include "ipc/AppsRegistryTable.h"

#include "ipc/RegistryHooks.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryTableCache.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmNaming.h"

#include <cstring>
#include <mutex>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// Never destroyed: exit handlers still use the table at exit.
RegistryTableCache<AppsRegistryTable::Mapping>& appsCache() {
    static auto* cache = new RegistryTableCache<AppsRegistryTable::Mapping>;
    return *cache;
}

} // namespace

std::shared_ptr<AppsRegistryTable::Mapping> AppsRegistryTable::openOrCreate_() {
    try {
        return appsCache().get(tableName(), [] { return Mapping::open(tableName()); });
    } catch (...) {
        return {};
    }
}

KaString AppsRegistryTable::tableName() {
    return KaString("/ka_ipc_registry");
}

std::uint64_t AppsRegistryTable::domainKey(const KaString& domain) {
    return fnv1a64(domain);
}

void AppsRegistryTable::registerDomain(const KaString& domain) {
    try {
        RegistryHooks::run(RegistryHooks::Point::ApplicationsProcess, domain);
        const auto mapping = openOrCreate_();
        if (!mapping)
            return;
        {
            RobustMutex::Guard guard(&mapping->layout()->header.mutex);
            if (!guard.locked())
                return;
            const std::uint64_t now = nowMs();
            cleanupStale_locked_(mapping->layout(), now);
            upsertDomain_locked_(mapping->layout(), domain, static_cast<std::uint32_t>(getpid()), now);
        }
        // A row written into a damaged table is lost; the next heartbeat writes it again.
        mapping->damagedAfterUse();
    } catch (...) {
    }
}

void AppsRegistryTable::upsertDomain_locked_(AppsTableLayout* layout, const KaString& domain, std::uint32_t pid,
                                             std::uint64_t now) {
    if (layout == nullptr)
        return;
    AppsTableLayout& table = *layout;
    const std::uint64_t key = domainKey(domain);
    const KaString registryName = RegistryTable::tableName(domain);
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        AppLayout& row = table.rows[i];
        if (row.key != key)
            continue;
        row.lastSeenMs = now;
        copyTrunc(row.domain, sizeof(row.domain), domain);
        copyTrunc(row.registryName, sizeof(row.registryName), registryName);
        upsertPid_(row, pid, now);
        return;
    }
    if (count >= AppsTableLayout::kRows)
        return;
    AppLayout& row = table.rows[count];
    std::memset(static_cast<void*>(&row), 0, sizeof(row));
    row.key = key;
    row.lastSeenMs = now;
    row.pidCount = 1;
    row.pids[0] = pid;
    row.pidLastSeenMs[0] = now;
    copyTrunc(row.domain, sizeof(row.domain), domain);
    copyTrunc(row.registryName, sizeof(row.registryName), registryName);
    table.header.count = count + 1;
}

void AppsRegistryTable::upsertPid_(AppLayout& row, std::uint32_t pid, std::uint64_t now) {
    const std::uint32_t slots = row.pidCount < AppLayout::kPidSlots ? row.pidCount : AppLayout::kPidSlots;
    for (std::uint32_t k = 0; k < slots; ++k) {
        if (row.pids[k] == pid) {
            row.pidLastSeenMs[k] = now;
            return;
        }
    }
    if (slots >= AppLayout::kPidSlots)
        return;
    row.pids[slots] = pid;
    row.pidLastSeenMs[slots] = now;
    row.pidCount = slots + 1;
}

void AppsRegistryTable::cleanupStale_locked_(AppsTableLayout* layout, std::uint64_t now) {
    if (layout == nullptr || layout->header.count == 0)
        return;
    const bool markerSet = layout->header.marker == kRowFormatMarker;
    purgeRows(*layout, [&](AppLayout& row) { return !purgeSlots_(row, markerSet, now); });
}

// Removes the row's stale pid slots; false when no slot is left.
bool AppsRegistryTable::purgeSlots_(AppLayout& row, bool markerSet, std::uint64_t now) {
    std::uint32_t slots = row.pidCount < AppLayout::kPidSlots ? row.pidCount : AppLayout::kPidSlots;
    std::uint32_t k = 0;
    while (k < slots) {
        if (!entryStale(row.pidLastSeenMs[k], row.pids[k], markerSet, now)) {
            ++k;
            continue;
        }
        row.pids[k] = row.pids[slots - 1];
        row.pidLastSeenMs[k] = row.pidLastSeenMs[slots - 1];
        --slots;
    }
    row.pidCount = slots;
    return slots != 0;
}

} // namespace ka::ipc::detail
