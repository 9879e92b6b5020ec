/*
 * Registers a process's signals in the shared table of their domain and keeps those rows alive
 * there. registerSignal first notes the signal in the process's RegistrationLedger and then writes
 * the row under the table's lock; restoreOwnRows_locked_ later writes the same entries back from
 * that ledger, and dropRowsForgedInOwnName_locked_ removes rows under this pid that the ledger
 * does not know. Methods ending in _locked_ rely on the caller holding the table's lock. The
 * mapping comes from a process-wide cache, which replaces a damaged one at its next use.
 */
#include "ipc/RegistryTable.h"

#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistrationLedger.h"
#include "ipc/RegistryHooks.h"
#include "ipc/RegistryTableCache.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmNaming.h"

#include <cstring>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

RegistryTableCache<RegistryTable::Mapping>& cache() {
    // Never destroyed: other threads and exit handlers may still use a table at exit.
    static auto* mappings = new RegistryTableCache<RegistryTable::Mapping>;
    return *mappings;
}

// The owner of a row of this process's key gives way when it is gone, silent, stamped
// from the future, or provably not the row's writer; a living owner that may have written
// it keeps it (two processes publishing one name do not take it in turns).
bool ownerMayBeReplaced(const RegistryLayout& row, std::uint32_t self, std::uint64_t now,
                        RegistryRowWriterProof& proof) {
    if (row.ownerPid == self || row.ownerPid == 0 || pidStateBestEffort_(row.ownerPid) == 1)
        return true;
    // The proof comes last because it may have to read the owner's list of mappings; it is asked
    // only about an owner that is neither gone nor stale.
    return entryFieldsStale(row.lastSeenMs, row.ownerPid, now) || proof.notAWriter(row.ownerPid);
}

void writeTexts(RegistryLayout& row, const KaString& domain, const KaString& object, const KaString& signal,
                const KaString& shmName, const KaString& typeName) {
    copyTrunc(row.shmName, sizeof(row.shmName), shmName);
    copyTrunc(row.domain, sizeof(row.domain), domain);
    copyTrunc(row.object, sizeof(row.object), object);
    copyTrunc(row.signal, sizeof(row.signal), signal);
    copyTrunc(row.typeName, sizeof(row.typeName), typeName);
}

} // namespace

std::shared_ptr<RegistryTable::Mapping> RegistryTable::openOrCreate_(const KaString& domain) {
    try {
        return cache().get(
            domain, [&domain] { return Mapping::open(tableName(domain)); },
            [&domain](Mapping& mapping) { putBackOwnRows_(mapping, domain); });
    } catch (...) {
        return {};
    }
}

void RegistryTable::putBackOwnRows_(Mapping& mapping, const KaString& domain) {
    // Asked before locking, so a process with no rows in the domain leaves the table's lock alone.
    if (RegistrationLedger::instance().entriesOf(domain).empty())
        return;
    RobustMutex::Guard guard(&mapping.layout()->header.mutex);
    if (guard.locked())
        restoreOwnRows_locked_(*mapping.layout(), mapping.file(), domain);
}

KaString RegistryTable::tableName(const KaString& domain) {
    return KaString("/ka_ipc_registry_") + sanitizeRegistrySuffix_(domain);
}

std::uint64_t RegistryTable::rowKey(const KaString& domain, const KaString& object, const KaString& signal) {
    return fnv1a64(domain + "|" + object + "|" + signal);
}

bool RegistryTable::isRegistryChangeRow(const KaString& object, const KaString& signal) {
    return object == "__ka_ipc__" && signal == "__registryChanged__";
}

void RegistryTable::registerSignal(const KaString& domain, const KaString& object, const KaString& signal,
                                   const KaString& shmName, std::uint64_t typeId, const KaString& typeName) {
    try {
        RegistryHooks::run(RegistryHooks::Point::RegistryHeartbeat, domain);
        AppsRegistryTable::registerDomain(domain);
        // Noted before the row is written: if the open or the lock fails below,
        // restoreOwnRows_locked_ can still write the row from the ledger, and the row does not
        // stand under this pid without the entry that dropRowsForgedInOwnName_locked_ looks for.
        RegistrationLedger::instance().note(rowKey(domain, object, signal),
                                            {domain, object, signal, shmName, typeId, typeName});
        const auto mapping = openOrCreate_(domain);
        if (!mapping)
            return;
        bool written;
        {
            RobustMutex::Guard guard(&mapping->layout()->header.mutex);
            if (!guard.locked())
                return;
            RegistryRowWriterProof proof(mapping->file());
            written = writeRow_locked_(*mapping->layout(), proof, domain, object, signal, shmName, typeId, typeName);
        }
        // A row written into a damaged table is lost; the next heartbeat writes it again.
        if (mapping->damagedAfterUse())
            return;
        // The change signal's own row is left out because the first notification is what creates
        // it, and announcing it would call the notifier again from its own set-up.
        if (written && !isRegistryChangeRow(object, signal))
            RegistryHooks::run(RegistryHooks::Point::RegistryChanged, domain);
    } catch (...) {
    }
}

bool RegistryTable::writeRow_locked_(RegistryTableLayout& table, RegistryRowWriterProof& proof, const KaString& domain,
                                     const KaString& object, const KaString& signal, const KaString& shmName,
                                     std::uint64_t typeId, const KaString& typeName, bool* owned) {
    const std::uint64_t key = rowKey(domain, object, signal);
    const std::uint64_t now = nowMs();
    const auto self = static_cast<std::uint32_t>(getpid());
    std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        RegistryLayout& row = table.rows[i];
        if (row.key != key)
            continue;
        // Type and texts are rewritten even when another process keeps the row, but its pid and
        // time are then left alone, so this write does not make a silent owner look fresh.
        row.typeId = typeId;
        if (ownerMayBeReplaced(row, self, now, proof)) {
            row.ownerPid = self;
            row.lastSeenMs = now;
        }
        writeTexts(row, domain, object, signal, shmName, typeName);
        if (owned != nullptr)
            *owned = row.ownerPid == self;
        return true;
    }
    if (count >= RegistryTableLayout::kRows) {
        if (!makeRoom_locked_(table, proof, now))
            return false;
        // Read again because a purge can free several rows: with 10 of 256 stale, count becomes
        // 246 and the new row goes to index 246.
        count = rowsInUse(table);
    }
    RegistryLayout& row = table.rows[count];
    // Removed rows leave their old bytes past the count, so the slot is cleared before it is
    // filled.
    std::memset(static_cast<void*>(&row), 0, sizeof(row));
    row.key = key;
    row.typeId = typeId;
    row.lastSeenMs = now;
    row.ownerPid = self;
    writeTexts(row, domain, object, signal, shmName, typeName);
    // Raised after the row is filled, since the count is what puts the row in use for other
    // processes.
    table.header.count = count + 1;
    if (owned != nullptr)
        *owned = true;
    return true;
}

bool RegistryTable::restoreOwnRows_locked_(RegistryTableLayout& table, const ShmObjectFile& tableFile,
                                           const KaString& domain) {
    bool restored = false;
    // One proof for the whole beat: its looks stay within one budget under the lock.
    RegistryRowWriterProof proof(tableFile);
    for (const auto& [key, entry] : RegistrationLedger::instance().entriesOf(domain)) {
        bool owned = false;
        if (!writeRow_locked_(table, proof, entry.domain, entry.object, entry.signal, entry.shmName, entry.typeId,
                              entry.typeName, &owned))
            break;
        // A row left with another living owner counts as written but not as owned, so it does not
        // make the result true.
        restored = restored || owned;
    }
    return restored;
}

bool RegistryTable::makeRoom_locked_(RegistryTableLayout& table, RegistryRowWriterProof& proof, std::uint64_t now) {
    // Stale rows go first; a row that is not stale is given up only if the table still has 256
    // rows after that.
    cleanupStale_locked_(&table, now);
    if (rowsInUse(table) < RegistryTableLayout::kRows)
        return true;
    // With now at 10000, a row last seen at 6000 can go, being silent 4000 ms against a limit of
    // 3000; one seen at 8000 stays unless the proof rules out its writer.
    return evictOneRow(
        table, now, [&](const RegistryLayout& row) { return proof.notAWriter(row.ownerPid); },
        [](const RegistryLayout& row) { return row.lastSeenMs; });
}

void RegistryTable::dropRowsForgedInOwnName_locked_(RegistryTableLayout& table) {
    const auto self = static_cast<std::uint32_t>(getpid());
    RegistrationLedger& ledger = RegistrationLedger::instance();
    purgeRows(table, [&](const RegistryLayout& row) { return row.ownerPid == self && !ledger.holds(row.key); });
}

void RegistryTable::cleanupStale_locked_(RegistryTableLayout* layout, std::uint64_t now) {
    if (layout == nullptr || layout->header.count == 0)
        return;
    // The test acts as well as answers: it reads the row's texts while they are still there,
    // because purgeRows then overwrites a stale row with the last one.
    purgeRows(*layout, [&](const RegistryLayout& row) {
        if (!entryStale(row.lastSeenMs, row.ownerPid, now))
            return false;
        // The row is the last trace of a response queue whose caller died without exiting.
        RpcResponseQueues::purgeIfDead(
            fieldText(row.domain, sizeof(row.domain)), fieldText(row.object, sizeof(row.object)),
            fieldText(row.signal, sizeof(row.signal)), fieldText(row.shmName, sizeof(row.shmName)));
        return true;
    });
}

} // namespace ka::ipc::detail
