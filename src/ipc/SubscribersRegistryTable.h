#pragma once

#include "core/types/KaString.h"
#include "ipc/RegistryTableMapping.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/SubscribersLayout.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ka::ipc::detail {

// The subscribers of a domain: one row per (signal, process, subscriber object) with a
// reference count, so that a publisher knows which processes to wake. Best effort:
// nothing here throws or reports failure.
class SubscribersRegistryTable {
public:
    using Mapping = RegistryTableMapping<SubscribersTableLayout>;
    // The per-domain subscribers heartbeat (SubscribersTableProcessHooks.h).
    struct ProcessHooks;

    static std::shared_ptr<Mapping> openOrCreate_(const KaString& domain);

    // "/ka_ipc_subs_" + the domain's suffix.
    static KaString tableName(const KaString& domain);

    static void registerSubscription(const KaString& domain, const KaString& object, const KaString& signal,
                                     std::uint32_t pid, const KaString& subscriberObject);
    static void unregisterSubscription(const KaString& domain, const KaString& object, const KaString& signal,
                                       std::uint32_t pid, const KaString& subscriberObject);

    // The pids subscribed to the signal, once per subscriber row (so possibly repeated).
    // Rows that fail the field tests (zero time, pid or count, silent past the limit) are
    // purged on every call; the liveness test (one system call per row) runs here at most
    // once per kPurgeIntervalMs per table, so the cost does not grow with the rows of
    // living processes. A process that died since then may be listed until that purge or
    // a heartbeat's: waking it costs one refused datagram.
    static void listSubscriberPids(const KaString& domain, const KaString& object, const KaString& signal,
                                   std::vector<std::uint32_t>& pids);

    // One subscription as a row names it.
    struct Subscriber {
        KaString signal;
        std::uint32_t pid = 0;
    };
    // The rows of the object whose signal name begins with the prefix (a root server's look
    // for its callers' answer queues), at most `limit` of them; as listSubscriberPids, rows
    // read from a damaged table are nobody's.
    static void listSubscribersOf(const KaString& domain, const KaString& object, const KaString& signalPrefix,
                                  std::vector<Subscriber>& subscribers, std::size_t limit);

    static std::uint64_t subscriptionHash_(const KaString& domain, const KaString& object, const KaString& signal,
                                           std::uint32_t pid, const KaString& subscriberObject);

    static constexpr std::uint64_t kPurgeIntervalMs = 1000;

    // Removes stale rows; the caller holds the table lock.
    static void cleanupStale_locked_(SubscribersTableLayout* layout, std::uint64_t now);

    // Puts back the rows this process registered in the domain and that are missing from
    // the table (damaged or emptied by another process), with this process's reference
    // counts; the caller holds the table lock. Used by the subscribers heartbeat.
    static bool restoreOwnRows_locked_(SubscribersTableLayout& table, const ShmObjectFile& tableFile,
                                       const KaString& domain, std::uint64_t now);

    // Removes the rows that name this process but that it does not hold
    // (SubscriptionLedger): written in its name, they would live as long as it does,
    // refreshed by its own heartbeat. The caller holds the lock.
    static void dropRowsForgedInOwnName_locked_(SubscribersTableLayout& table);

    // The signal name and, when there is room, the subscriber-object name behind its NUL.
    static void writeNames(char (&names)[160], const KaString& signal, const KaString& subscriberObject);

private:
    // A table opened anew after damage (made anew, it may list nobody) gets this process's
    // rows back at once rather than at its next heartbeat: until then no publisher would
    // wake it.
    static void putBackOwnRows_(Mapping& mapping, const KaString& domain);
    // The list under the table's lock; the liveness purge runs when it is due.
    static void listLocked_(Mapping& mapping, const KaString& domain, const KaString& object, const KaString& signal,
                            std::vector<std::uint32_t>& pids);
    static void addReference_locked_(SubscribersTableLayout& table, const ShmObjectFile& tableFile, std::uint64_t key,
                                     const KaString& domain, const KaString& object, const KaString& signal,
                                     std::uint32_t pid, const KaString& subscriberObject);
    // Makes room for one row in a full table (evictOneRow); false when there is none to
    // give. A full table leaves a subscription unlisted: its process is not woken.
    static bool makeRoom_locked_(SubscribersTableLayout& table, const ShmObjectFile& tableFile, std::uint64_t now);
    static void dropReference_locked_(SubscribersTableLayout& table, std::uint64_t key);
    // The field tests of the stale rule, without the liveness system call.
    static bool fieldsStale_(const SubscribersLayout& row, std::uint64_t now);
};

} // namespace ka::ipc::detail
