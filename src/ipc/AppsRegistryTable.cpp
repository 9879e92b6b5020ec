/*
 * Keeps the shared table that says which processes use which domain. registerDomain opens the
 * table through a process-wide cache, locks it, drops stale entries and then refreshes or adds the
 * row of the domain and the slot of this process. A full table or row first loses stale entries
 * and then, if that is not enough, one entry that may be evicted; if none may, nothing is added.
 * Methods with _locked_ in their name, and the slot helpers they use, rely on the caller holding
 * the table's mutex.
 */
#include "ipc/AppsRegistryTable.h"

#include "ipc/AppsTableProcessHooks.h"

#include "ipc/RegistryHooks.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryTableCache.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmNaming.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace ka::ipc::detail {

namespace {

// Never destroyed: exit handlers still use the table at exit.
RegistryTableCache<AppsRegistryTable::Mapping>& appsCache() {
    static auto* cache = new RegistryTableCache<AppsRegistryTable::Mapping>;
    return *cache;
}

} // namespace

// Any exception becomes a null pointer, which registerDomain treats as nothing to do.
std::shared_ptr<AppsRegistryTable::Mapping> AppsRegistryTable::openOrCreate_() {
    try {
        return appsCache().get(
            tableName(), [] { return Mapping::open(tableName()); }, [](Mapping& mapping) { putBackOwnRows_(mapping); });
    } catch (...) {
        return {};
    }
}

void AppsRegistryTable::putBackOwnRows_(Mapping& mapping) {
    std::vector<KaString> domains;
    {
        // The domains are copied and this lock is released before the table's mutex is taken, so
        // the two are never held together here.
        std::lock_guard lock(ProcessHooks::mtx_());
        domains.assign(ProcessHooks::domains_().begin(), ProcessHooks::domains_().end());
    }
    if (domains.empty())
        return;
    RobustMutex::Guard guard(&mapping.layout()->header.mutex);
    if (!guard.locked())
        return;
    const std::uint64_t now = nowMs();
    for (const KaString& domain : domains)
        upsertDomain_locked_(mapping.layout(), mapping.file(), domain, static_cast<std::uint32_t>(getpid()), now);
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
            // The inner block ends the lock before damagedAfterUse is called.
            RobustMutex::Guard guard(&mapping->layout()->header.mutex);
            if (!guard.locked())
                return;
            const std::uint64_t now = nowMs();
            // Stale rows go first, so their places are free when the upsert looks for one.
            cleanupStale_locked_(mapping->layout(), now);
            upsertDomain_locked_(mapping->layout(), mapping->file(), domain, static_cast<std::uint32_t>(getpid()), now);
        }
        // A row written into a damaged table is lost; the next heartbeat writes it again.
        mapping->damagedAfterUse();
    } catch (...) {
    }
}

void AppsRegistryTable::upsertDomain_locked_(AppsTableLayout* layout, const ShmObjectFile& tableFile,
                                             const KaString& domain, std::uint32_t pid, std::uint64_t now) {
    if (layout == nullptr)
        return;
    AppsTableLayout& table = *layout;
    const std::uint64_t key = domainKey(domain);
    const KaString registryName = RegistryTable::tableName(domain);
    RegistryRowWriterProof proof(tableFile);
    std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Rows are matched by hash alone; the stored name may be cut short by copyTrunc and is not
        // compared.
        AppLayout& row = table.rows[i];
        if (row.key != key)
            continue;
        row.lastSeenMs = now;
        copyTrunc(row.domain, sizeof(row.domain), domain);
        copyTrunc(row.registryName, sizeof(row.registryName), registryName);
        upsertPid_(row, proof, pid, now);
        return;
    }
    // Stale rows are purged before one is evicted. If neither makes room, the domain is left out
    // and the table keeps its other rows.
    if (count >= AppsTableLayout::kRows) {
        cleanupStale_locked_(&table, now);
        if (rowsInUse(table) >= AppsTableLayout::kRows &&
            !evictOneRow(
                table, now,
                [&](const AppLayout& row) {
                    // The count comes from shared memory, so it is limited to the array's size
                    // before it is used as a bound.
                    const std::uint32_t slots = std::min(row.pidCount, AppLayout::kPidSlots);
                    for (std::uint32_t k = 0; k < slots; ++k) {
                        // One process that cannot be ruled out as a writer is enough to protect
                        // the whole row.
                        if (!proof.notAWriter(row.pids[k]))
                            return false;
                    }
                    return true;
                },
                [now](const AppLayout& row) {
                    // The row lives while any of its processes does: its newest slot.
                    std::uint64_t newest = 0;
                    const std::uint32_t slots = std::min(row.pidCount, AppLayout::kPidSlots);
                    for (std::uint32_t k = 0; k < slots; ++k) {
                        // Times ahead of now are ignored: with now at 1000 and slots at 400, 900
                        // and 5000, the result is 900. A row with no usable time gives 0.
                        if (row.pidLastSeenMs[k] <= now)
                            newest = std::max(newest, row.pidLastSeenMs[k]);
                    }
                    return newest;
                }))
            return;
        // Purging and evicting change the number of rows, so the old count would point past the
        // first free one.
        count = rowsInUse(table);
    }
    AppLayout& row = table.rows[count];
    // The place may still hold bytes of a removed row; clearing it leaves the unused slots and the
    // reserved field at 0.
    std::memset(static_cast<void*>(&row), 0, sizeof(row));
    row.key = key;
    row.lastSeenMs = now;
    row.pidCount = 1;
    row.pids[0] = pid;
    row.pidLastSeenMs[0] = now;
    copyTrunc(row.domain, sizeof(row.domain), domain);
    copyTrunc(row.registryName, sizeof(row.registryName), registryName);
    // Raised only once the row is filled, so a half-written row is not counted.
    table.header.count = count + 1;
}

// Refreshes the slot of a known pid, else appends one. In a full row it purges stale slots, then
// asks makeSlotRoom_ for one more; if that fails, the pid is not recorded.
void AppsRegistryTable::upsertPid_(AppLayout& row, RegistryRowWriterProof& proof, std::uint32_t pid,
                                   std::uint64_t now) {
    std::uint32_t slots = row.pidCount < AppLayout::kPidSlots ? row.pidCount : AppLayout::kPidSlots;
    for (std::uint32_t k = 0; k < slots; ++k) {
        if (row.pids[k] == pid) {
            row.pidLastSeenMs[k] = now;
            return;
        }
    }
    if (slots >= AppLayout::kPidSlots) {
        purgeSlots_(row, now);
        if (row.pidCount >= AppLayout::kPidSlots && !makeSlotRoom_(row, proof, now))
            return;
        slots = row.pidCount;
    }
    row.pids[slots] = pid;
    row.pidLastSeenMs[slots] = now;
    row.pidCount = slots + 1;
}

void AppsRegistryTable::cleanupStale_locked_(AppsTableLayout* layout, std::uint64_t now) {
    if (layout == nullptr || layout->header.count == 0)
        return;
    // The predicate does more than test: it also trims the stale slots of rows that stay, and a
    // row goes when its last slot does.
    purgeRows(*layout, [&](AppLayout& row) { return !purgeSlots_(row, now); });
}

// Removes the row's stale pid slots; false when no slot is left. A count past the slots
// is taken as all of them.
bool AppsRegistryTable::purgeSlots_(AppLayout& row, std::uint64_t now) {
    std::uint32_t slots = row.pidCount < AppLayout::kPidSlots ? row.pidCount : AppLayout::kPidSlots;
    std::uint32_t k = 0;
    while (k < slots) {
        if (!entryStale(row.pidLastSeenMs[k], row.pids[k], now)) {
            ++k;
            continue;
        }
        // The last slot fills the gap and k stays put, because the moved slot has not been checked
        // yet. With A stale in A, B, C, the row becomes C, B and C is tested next.
        row.pids[k] = row.pids[slots - 1];
        row.pidLastSeenMs[k] = row.pidLastSeenMs[slots - 1];
        --slots;
    }
    row.pidCount = slots;
    return slots != 0;
}

// Frees one slot in two passes: first a process proved not to be a writer, then one silent for
// longer than kEvictableSilenceMs. Here gone == slots means none was found, and the row is then
// left unchanged.
bool AppsRegistryTable::makeSlotRoom_(AppLayout& row, RegistryRowWriterProof& proof, std::uint64_t now) {
    const std::uint32_t slots = row.pidCount < AppLayout::kPidSlots ? row.pidCount : AppLayout::kPidSlots;
    std::uint32_t gone = slots;
    for (std::uint32_t k = 0; k < slots && gone == slots; ++k) {
        if (proof.notAWriter(row.pids[k]))
            gone = k;
    }
    for (std::uint32_t k = 0; k < slots && gone == slots; ++k) {
        const std::uint64_t seen = row.pidLastSeenMs[k];
        // The first test keeps the unsigned subtraction from wrapping: a time ahead of now would
        // otherwise look like a huge silence.
        if (seen <= now && now - seen > kEvictableSilenceMs)
            gone = k;
    }
    if (gone == slots)
        return false;
    row.pids[gone] = row.pids[slots - 1];
    row.pidLastSeenMs[gone] = row.pidLastSeenMs[slots - 1];
    row.pidCount = slots - 1;
    return true;
}

} // namespace ka::ipc::detail
