/*
 * Keeps one shared table per domain of which process subscribes to which signal, and a ledger of
 * this process's own subscriptions from which lost rows can be rebuilt. Registering and
 * unregistering update the ledger first, then open the table, lock it, purge stale rows and change
 * the row found by its hash key. The listing methods copy matching rows out under the lock and
 * empty their result if the table turns out damaged. Functions ending in _locked_ need the lock
 * held already; openOrCreate_ must be called without it, since it may take the lock itself to put
 * rows back.
 */
#include "ipc/SubscribersRegistryTable.h"

#include "ipc/RegistryHooks.h"
#include "ipc/RegistryRowWriterProof.h"
#include "ipc/RegistryTableCache.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscriptionLedger.h"

#include <cstring>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

RegistryTableCache<SubscribersRegistryTable::Mapping>& cache() {
    // Never destroyed: other threads and exit handlers may still use a table at exit.
    static auto* mappings = new RegistryTableCache<SubscribersRegistryTable::Mapping>;
    return *mappings;
}

// Rows in use stand at the front, from 0 to count - 1, so the scan stops there. The pointer is
// good only while the caller holds the table lock and no row is added or removed.
SubscribersLayout* rowOfKey(SubscribersTableLayout& table, std::uint64_t key) {
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (table.rows[i].key == key)
            return &table.rows[i];
    }
    return nullptr;
}

// A row of this process's key is its own subscription: the key hashes its pid, so no
// other process has one. Any account may have rewritten it in place (another pid, another
// signal's names, no references), which would keep the subscription unlisted, and the
// key held, for as long as this process lives: written back as it was registered. A
// reference count is left as it is unless it is none (counts above the ledger's go with
// the ledger's entry: rows of this process it does not hold are dropped). True when
// the row said another pid or other names.
bool rewriteOwnRow(SubscribersLayout& row, std::uint32_t self, const SubscriptionLedger::Entry& entry,
                   std::uint64_t now) {
    // Starting from a copy keeps the key and the reference count; the fields set below replace
    // what the row says.
    SubscribersLayout own = row;
    own.pid = self;
    own.lastSeenMs = now;
    // A count of 0 would make the row stale at the next purge. With 3 references in the ledger a
    // row of 0 becomes 3, while a row of 5 stays 5; if the ledger has 0 too, 1 is used.
    if (own.refCount == 0)
        own.refCount = entry.references == 0 ? 1 : entry.references;
    // The fields are compared below over their full size, so the bytes behind each text must be
    // zero, or leftovers there would pass for a changed name.
    std::memset(own.domain, 0, sizeof(own.domain));
    std::memset(own.object, 0, sizeof(own.object));
    std::memset(own.names, 0, sizeof(own.names));
    copyTrunc(own.domain, sizeof(own.domain), entry.domain);
    copyTrunc(own.object, sizeof(own.object), entry.object);
    SubscribersRegistryTable::writeNames(own.names, entry.signal, entry.subscriberObject);
    // Must be worked out before the row is overwritten. Time and reference count are left out of
    // the comparison: refreshing them alone does not count as a repair.
    const bool rewritten = row.pid != self || std::memcmp(row.domain, own.domain, sizeof(own.domain)) != 0 ||
                           std::memcmp(row.object, own.object, sizeof(own.object)) != 0 ||
                           std::memcmp(row.names, own.names, sizeof(own.names)) != 0;
    row = own;
    return rewritten;
}

} // namespace

std::shared_ptr<SubscribersRegistryTable::Mapping> SubscribersRegistryTable::openOrCreate_(const KaString& domain) {
    try {
        // The first function opens the table by its name, the second writes this process's rows
        // into it. A throw from either ends as an empty pointer, which callers take as "no table"
        // and return.
        return cache().get(
            domain, [&domain] { return Mapping::open(tableName(domain)); },
            [&domain](Mapping& mapping) { putBackOwnRows_(mapping, domain); });
    } catch (...) {
        return {};
    }
}

void SubscribersRegistryTable::putBackOwnRows_(Mapping& mapping, const KaString& domain) {
    // A process with no subscription in the domain, such as one that only publishes there, has
    // nothing to put back and does not take the lock.
    if (SubscriptionLedger::instance().entriesOf(domain).empty())
        return;
    RobustMutex::Guard guard(&mapping.layout()->header.mutex);
    if (guard.locked())
        restoreOwnRows_locked_(*mapping.layout(), mapping.file(), domain, nowMs());
}

KaString SubscribersRegistryTable::tableName(const KaString& domain) {
    return KaString("/ka_ipc_subs_") + sanitizeRegistrySuffix_(domain);
}

std::uint64_t SubscribersRegistryTable::subscriptionHash_(const KaString& domain, const KaString& object,
                                                          const KaString& signal, std::uint32_t pid,
                                                          const KaString& subscriberObject) {
    // Pid 12 on signal s of object o in domain d hashes "d|o|s|sub|12", and a subscriber object x
    // appends "|subObject|x". Unregistering must pass the same five values as registering, or it
    // looks for another key and the row stays.
    KaString key = domain + "|" + object + "|" + signal + "|sub|" + KaString::number(pid);
    if (!subscriberObject.empty())
        key += "|subObject|" + subscriberObject;
    return fnv1a64(key);
}

void SubscribersRegistryTable::writeNames(char (&names)[160], const KaString& signal,
                                          const KaString& subscriberObject) {
    copyTrunc(names, sizeof(names), signal);
    // The position of the NUL behind the signal name. "ping" ends at 4, so the second name starts
    // at 5 with 155 bytes left; a name of 158 leaves a single byte.
    const std::size_t end = signal.size() < sizeof(names) - 1 ? signal.size() : sizeof(names) - 1;
    // A signal name of 159 characters or more fills the field, and the subscriber-object name is
    // left out. The key still tells such rows apart, as it hashes the full names.
    if (end == sizeof(names) - 1)
        return;
    copyTrunc(names + end + 1, sizeof(names) - end - 1, subscriberObject);
}

void SubscribersRegistryTable::registerSubscription(const KaString& domain, const KaString& object,
                                                    const KaString& signal, std::uint32_t pid,
                                                    const KaString& subscriberObject) {
    try {
        // The ledger holds this process's subscriptions only. It is told before the table is
        // touched, so a subscription whose table cannot be opened or locked now is still known
        // when rows are put back later.
        if (pid == static_cast<std::uint32_t>(getpid()))
            SubscriptionLedger::instance().add(subscriptionHash_(domain, object, signal, pid, subscriberObject), domain,
                                               object, signal, subscriberObject);
        RegistryHooks::run(RegistryHooks::Point::SubscribersHeartbeat, domain);
        const auto mapping = openOrCreate_(domain);
        if (!mapping)
            return;
        {
            RobustMutex::Guard guard(&mapping->layout()->header.mutex);
            if (!guard.locked())
                return;
            const std::uint64_t key = subscriptionHash_(domain, object, signal, pid, subscriberObject);
            // Purging first frees places before a full table has to evict, and it also removes a
            // stale row with this same key, so that the subscription starts again from a new row.
            cleanupStale_locked_(mapping->layout(), nowMs());
            addReference_locked_(*mapping->layout(), mapping->file(), key, domain, object, signal, pid,
                                 subscriberObject);
        }
        // A row written into a damaged table is lost; the next heartbeat writes it again.
        mapping->damagedAfterUse();
    } catch (...) {
    }
}

void SubscribersRegistryTable::addReference_locked_(SubscribersTableLayout& table, const ShmObjectFile& tableFile,
                                                    std::uint64_t key, const KaString& domain, const KaString& object,
                                                    const KaString& signal, std::uint32_t pid,
                                                    const KaString& subscriberObject) {
    const std::uint64_t now = nowMs();
    std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        SubscribersLayout& row = table.rows[i];
        if (row.key != key)
            continue;
        // The whole row is written again, not just its count, so a pid or name altered in place is
        // corrected by the next registration under the key.
        row.lastSeenMs = now;
        row.pid = pid;
        // The count stays at its maximum, since one more would wrap it to 0 and the row would be
        // purged as having no references.
        if (row.refCount != 0xFFFFFFFFU)
            ++row.refCount;
        copyTrunc(row.domain, sizeof(row.domain), domain);
        copyTrunc(row.object, sizeof(row.object), object);
        writeNames(row.names, signal, subscriberObject);
        return;
    }
    if (count >= SubscribersTableLayout::kRows) {
        if (!makeRoom_locked_(table, tableFile, now))
            return;
        // The old count no longer holds once rows have been removed: if 512 rows became 511, the
        // new row goes to index 511, the last one of the table.
        count = rowsInUse(table);
    }
    SubscribersLayout& row = table.rows[count];
    // The place may still hold the bytes of a removed row, and the copied texts need not cover
    // them all.
    std::memset(static_cast<void*>(&row), 0, sizeof(row));
    row.key = key;
    row.lastSeenMs = now;
    row.pid = pid;
    row.refCount = 1;
    copyTrunc(row.domain, sizeof(row.domain), domain);
    copyTrunc(row.object, sizeof(row.object), object);
    writeNames(row.names, signal, subscriberObject);
    // Only now does the row count as in use; until then the caller's lock keeps others from adding
    // a row at the same index.
    table.header.count = count + 1;
}

void SubscribersRegistryTable::unregisterSubscription(const KaString& domain, const KaString& object,
                                                      const KaString& signal, std::uint32_t pid,
                                                      const KaString& subscriberObject) {
    try {
        // The ledger must let go before the table is opened, because opening may put back the rows
        // it still lists, including the one being given up.
        if (pid == static_cast<std::uint32_t>(getpid()))
            SubscriptionLedger::instance().drop(subscriptionHash_(domain, object, signal, pid, subscriberObject));
        const auto mapping = openOrCreate_(domain);
        if (!mapping)
            return;
        {
            RobustMutex::Guard guard(&mapping->layout()->header.mutex);
            if (!guard.locked())
                return;
            cleanupStale_locked_(mapping->layout(), nowMs());
            dropReference_locked_(*mapping->layout(), subscriptionHash_(domain, object, signal, pid, subscriberObject));
        }
        mapping->damagedAfterUse();
    } catch (...) {
    }
}

void SubscribersRegistryTable::dropReference_locked_(SubscribersTableLayout& table, std::uint64_t key) {
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        SubscribersLayout& row = table.rows[i];
        if (row.key != key)
            continue;
        // Covers 0 as well as 1, so the decrement below cannot wrap: a count of 3 becomes 2, a
        // count of 1 or 0 removes the row.
        if (row.refCount < 2)
            removeRow(table, i, count);
        else
            --row.refCount;
        // The scan must not go on after a removal, because count is then out of date.
        return;
    }
}

void SubscribersRegistryTable::listSubscriberPids(const KaString& domain, const KaString& object,
                                                  const KaString& signal, std::vector<std::uint32_t>& pids) {
    // Cleared before anything can fail, so that an early return leaves an empty list and not the
    // pids of the caller's last signal.
    pids.clear();
    try {
        const auto mapping = openOrCreate_(domain);
        if (!mapping)
            return;
        listLocked_(*mapping, domain, object, signal, pids);
        // Pids read from a damaged table are nobody's.
        if (mapping->damagedAfterUse())
            pids.clear();
    } catch (...) {
        pids.clear();
    }
}

void SubscribersRegistryTable::listSubscribersOf(const KaString& domain, const KaString& object,
                                                 const KaString& signalPrefix, std::vector<Subscriber>& subscribers,
                                                 std::size_t limit) {
    subscribers.clear();
    try {
        const auto mapping = openOrCreate_(domain);
        if (!mapping)
            return;
        {
            SubscribersTableLayout& table = *mapping->layout();
            RobustMutex::Guard guard(&table.header.mutex);
            if (!guard.locked())
                return;
            const std::uint32_t count = rowsInUse(table);
            // Unlike listLocked_, this purges nothing, so rows of processes that have ended may be
            // among those returned. A limit of 0 returns none.
            for (std::uint32_t i = 0; i < count && subscribers.size() < limit; ++i) {
                const SubscribersLayout& row = table.rows[i];
                if (row.pid == 0 || !fieldEquals(row.object, sizeof(row.object), object) ||
                    !fieldEquals(row.domain, sizeof(row.domain), domain))
                    continue;
                KaString signal = fieldText(row.names, sizeof(row.names));
                // Searching backwards from position 0 can match only at the start: "ans" fits
                // "ans.1" but not "my.ans".
                if (signal.rfind(signalPrefix, 0) == 0)
                    subscribers.push_back({std::move(signal), row.pid});
            }
        }
        if (mapping->damagedAfterUse())
            subscribers.clear();
    } catch (...) {
        subscribers.clear();
    }
}

void SubscribersRegistryTable::listLocked_(Mapping& mapping, const KaString& domain, const KaString& object,
                                           const KaString& signal, std::vector<std::uint32_t>& pids) {
    SubscribersTableLayout& table = *mapping.layout();
    RobustMutex::Guard guard(&table.header.mutex);
    if (!guard.locked())
        return;
    const std::uint64_t now = nowMs();
    // Both branches run under the lock held for the scan below, so a row they remove is not listed
    // by this call.
    if (mapping.purgeDue(now, kPurgeIntervalMs)) {
        cleanupStale_locked_(&table, now);
    } else {
        purgeRows(table, [&](const SubscribersLayout& row) { return fieldsStale_(row, now); });
    }
    // Read after the purge, which may have shortened the table.
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        const SubscribersLayout& row = table.rows[i];
        // The signal name differs first in most rows; the domain is the table's own.
        if (row.pid != 0 && fieldEquals(row.names, sizeof(row.names), signal) &&
            fieldEquals(row.object, sizeof(row.object), object) && fieldEquals(row.domain, sizeof(row.domain), domain))
            pids.push_back(row.pid);
    }
}

void SubscribersRegistryTable::cleanupStale_locked_(SubscribersTableLayout* layout, std::uint64_t now) {
    if (layout == nullptr || layout->header.count == 0)
        return;
    purgeRows(*layout, [&](const SubscribersLayout& row) {
        // A row without references goes even if its process lives; otherwise its age and its pid
        // decide.
        return row.refCount == 0 || entryStale(row.lastSeenMs, row.pid, now);
    });
}

bool SubscribersRegistryTable::fieldsStale_(const SubscribersLayout& row, std::uint64_t now) {
    return row.refCount == 0 || entryFieldsStale(row.lastSeenMs, row.pid, now);
}

bool SubscribersRegistryTable::makeRoom_locked_(SubscribersTableLayout& table, const ShmObjectFile& tableFile,
                                                std::uint64_t now) {
    cleanupStale_locked_(&table, now);
    // Eviction is the last resort: it is reached only when all 512 rows passed the stale test just
    // made.
    if (rowsInUse(table) < SubscribersTableLayout::kRows)
        return true;
    RegistryRowWriterProof proof(tableFile);
    // The row to give up is chosen by two answers: whether its pid is proved not to be a writer of
    // this table's file, and when the row was last seen.
    return evictOneRow(
        table, now, [&](const SubscribersLayout& row) { return proof.notAWriter(row.pid); },
        [](const SubscribersLayout& row) { return row.lastSeenMs; });
}

void SubscribersRegistryTable::dropRowsForgedInOwnName_locked_(SubscribersTableLayout& table) {
    const auto self = static_cast<std::uint32_t>(getpid());
    SubscriptionLedger& ledger = SubscriptionLedger::instance();
    // Both tests are needed: the ledger knows nothing of other processes' rows, so without the pid
    // test their subscriptions would be removed too.
    purgeRows(table, [&](const SubscribersLayout& row) { return row.pid == self && !ledger.holds(row.key); });
}

bool SubscribersRegistryTable::restoreOwnRows_locked_(SubscribersTableLayout& table, const ShmObjectFile& tableFile,
                                                      const KaString& domain, std::uint64_t now) {
    const auto self = static_cast<std::uint32_t>(getpid());
    bool restored = false;
    for (const auto& [key, entry] : SubscriptionLedger::instance().entriesOf(domain)) {
        if (SubscribersLayout* held = rowOfKey(table, key)) {
            // The call stands before "|| restored" so that it runs for each held row; the other
            // way round, the first repair would skip the rest.
            restored = rewriteOwnRow(*held, self, entry, now) || restored;
            continue;
        }
        // With no room to be made, the remaining entries stay unlisted, and the result still tells
        // whether earlier ones were repaired.
        if (rowsInUse(table) >= SubscribersTableLayout::kRows && !makeRoom_locked_(table, tableFile, now))
            return restored;
        // Read anew for each entry, since the one before may have added a row and making room may
        // have removed one.
        const std::uint32_t count = rowsInUse(table);
        SubscribersLayout& row = table.rows[count];
        std::memset(static_cast<void*>(&row), 0, sizeof(row));
        row.key = key;
        row.lastSeenMs = now;
        row.pid = self;
        // The ledger's count is used and not 1: a signal subscribed to three times must outlast
        // the first two unregistrations.
        row.refCount = entry.references;
        copyTrunc(row.domain, sizeof(row.domain), entry.domain);
        copyTrunc(row.object, sizeof(row.object), entry.object);
        writeNames(row.names, entry.signal, entry.subscriberObject);
        table.header.count = count + 1;
        restored = true;
    }
    return restored;
}

} // namespace ka::ipc::detail
