#pragma once

// Another local account's writes into the rows and counts of a domain's tables, which
// every account may write: rows that name a process of its choice as the server of an
// object's queues (copies of the server's own rows, or the server's registry rows with
// their owner changed), rows with a last-seen time far ahead filling a table, and counts
// that say more rows than a table has. The writes are worked out here from the table's
// bytes (what any account may read of it) and done by a real process of the account
// (writeAs), forked from a test process that runs threads.

#include "core/types/KaString.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/KaTestAccount.h"
#include "support/shm_attacker.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace ka::ipc::test {

// Bytes to write at an offset of an object.
struct ShmWrite {
    std::size_t offset;
    std::vector<unsigned char> bytes;
};

template <typename T>
ShmWrite shmWriteOf(std::size_t offset, const T& value) {
    const auto* first = reinterpret_cast<const unsigned char*>(&value);
    return {offset, std::vector<unsigned char>(first, first + sizeof(T))};
}

// Does the writes, in order, into the object at the path as the account. The child's exit
// code: 0 when every write was done, 3 when the object cannot be opened.
inline int writeAs(const kalyx::test::TestAccount& account, const std::string& path,
                   const std::vector<ShmWrite>& writes) {
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            _exit(3);
        for (const ShmWrite& write : writes)
            if (pwrite(fd, write.bytes.data(), write.bytes.size(), static_cast<off_t>(write.offset)) !=
                static_cast<ssize_t>(write.bytes.size()))
                _exit(4);
        _exit(0);
    }
    return pid > 0 ? detail::reap(pid) : -1;
}

// A last-seen time a year ahead of the tables' clock: a row no purge of silent rows takes.
inline std::uint64_t farAheadMs() {
    return ka::ipc::detail::nowMs() + 365ULL * 24 * 3600 * 1000;
}

namespace detail {

template <std::size_t N>
void putText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <typename Table>
Table tableOf(const std::vector<unsigned char>& bytes) {
    Table table{};
    std::memcpy(static_cast<void*>(&table), bytes.data(), std::min(bytes.size(), sizeof(Table)));
    return table;
}

template <typename Table>
std::size_t rowOffset(std::size_t index) {
    return offsetof(Table, rows) + index * sizeof(Table::rows[0]);
}

inline std::size_t countOffset() {
    return offsetof(ka::ipc::detail::RegistryTableHeader, count);
}

template <std::size_t N>
bool textIs(const char (&field)[N], const std::string& text) {
    return text.size() < N && std::memcmp(field, text.data(), text.size()) == 0 && field[text.size()] == '\0';
}

} // namespace detail

// Subscribers table: a copy of every row of fromPid's subscriptions to the object,
// naming toPid, seen last at lastSeenMs, put after the rows in use, and the count raised
// over them: toPid then takes every request the object's server takes.
inline std::vector<ShmWrite> subscriberRowsNaming(const std::vector<unsigned char>& bytes, const KaString& domain,
                                                  const KaString& object, std::uint32_t fromPid, std::uint32_t toPid,
                                                  std::uint64_t lastSeenMs) {
    using ka::ipc::detail::SubscribersRegistryTable;
    using Table = ka::ipc::detail::SubscribersTableLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    std::uint32_t next = count;
    for (std::uint32_t index = 0; index < count && next < Table::kRows; ++index) {
        auto row = table->rows[index];
        if (row.pid != fromPid || !detail::textIs(row.object, std::string(object)))
            continue;
        const std::string signal(row.names, strnlen(row.names, sizeof row.names));
        const std::size_t after = std::min(signal.size() + 1, sizeof row.names);
        const std::string subscriber(row.names + after, strnlen(row.names + after, sizeof row.names - after));
        row.pid = toPid;
        row.lastSeenMs = lastSeenMs;
        row.refCount = 1;
        row.key =
            SubscribersRegistryTable::subscriptionHash_(domain, object, KaString(signal), toPid, KaString(subscriber));
        writes.push_back(shmWriteOf(detail::rowOffset<Table>(next++), row));
    }
    if (next != count)
        writes.push_back(shmWriteOf(detail::countOffset(), next));
    return writes;
}

// Registry table: every row the object's publisher fromPid holds, given to toPid and seen
// last at lastSeenMs, in place: the registry then names toPid as the object's server.
inline std::vector<ShmWrite> registryRowsNaming(const std::vector<unsigned char>& bytes, const KaString& object,
                                                std::uint32_t fromPid, std::uint32_t toPid, std::uint64_t lastSeenMs) {
    using Table = ka::ipc::detail::RegistryTableLayout;
    using Row = ka::ipc::detail::RegistryLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    for (std::uint32_t index = 0; index < count; ++index) {
        const Row& row = table->rows[index];
        if (row.ownerPid != fromPid || !detail::textIs(row.object, std::string(object)))
            continue;
        const std::size_t at = detail::rowOffset<Table>(index);
        writes.push_back(shmWriteOf(at + offsetof(Row, lastSeenMs), lastSeenMs));
        writes.push_back(shmWriteOf(at + offsetof(Row, ownerPid), toPid));
    }
    return writes;
}

// Every free row of each table taken by a row of pid (a live process) that never goes
// stale, and every free pid slot of the applications table's rows given to pid.
inline std::vector<ShmWrite> registryFilled(const std::vector<unsigned char>& bytes, const KaString& domain,
                                            std::uint32_t pid) {
    using ka::ipc::detail::RegistryTable;
    using Table = ka::ipc::detail::RegistryTableLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    for (std::uint32_t index = count; index < Table::kRows; ++index) {
        ka::ipc::detail::RegistryLayout row{};
        const std::string signal = "filler" + std::to_string(index);
        row.key = RegistryTable::rowKey(domain, "hollin/Filler", KaString(signal));
        row.typeId = 1;
        row.lastSeenMs = farAheadMs();
        row.ownerPid = pid;
        detail::putText(row.shmName, "/filler" + std::to_string(index));
        detail::putText(row.domain, std::string(domain));
        detail::putText(row.object, "hollin/Filler");
        detail::putText(row.signal, signal);
        detail::putText(row.typeName, "int");
        writes.push_back(shmWriteOf(detail::rowOffset<Table>(index), row));
    }
    writes.push_back(shmWriteOf(detail::countOffset(), Table::kRows));
    return writes;
}

inline std::vector<ShmWrite> subscribersFilled(const std::vector<unsigned char>& bytes, const KaString& domain,
                                               std::uint32_t pid) {
    using ka::ipc::detail::SubscribersRegistryTable;
    using Table = ka::ipc::detail::SubscribersTableLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    for (std::uint32_t index = count; index < Table::kRows; ++index) {
        ka::ipc::detail::SubscribersLayout row{};
        const std::string signal = "filler" + std::to_string(index);
        row.key = SubscribersRegistryTable::subscriptionHash_(domain, "hollin/Filler", KaString(signal), pid, "f");
        row.lastSeenMs = farAheadMs();
        row.pid = pid;
        row.refCount = 1;
        detail::putText(row.domain, std::string(domain));
        detail::putText(row.object, "hollin/Filler");
        SubscribersRegistryTable::writeNames(row.names, KaString(signal), "f");
        writes.push_back(shmWriteOf(detail::rowOffset<Table>(index), row));
    }
    writes.push_back(shmWriteOf(detail::countOffset(), Table::kRows));
    return writes;
}

inline std::vector<ShmWrite> appsFilled(const std::vector<unsigned char>& bytes, std::uint32_t pid) {
    using ka::ipc::detail::AppsRegistryTable;
    using Table = ka::ipc::detail::AppsTableLayout;
    using Row = ka::ipc::detail::AppLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    for (std::uint32_t index = 0; index < Table::kRows; ++index) {
        Row row = table->rows[index];
        if (index >= count) {
            row = Row{};
            const std::string domain = "filler" + std::to_string(index);
            row.key = AppsRegistryTable::domainKey(KaString(domain));
            detail::putText(row.domain, domain);
            detail::putText(row.registryName, "/ka_ipc_registry_" + domain);
        }
        row.lastSeenMs = farAheadMs();
        for (std::uint32_t slot = std::min(row.pidCount, Row::kPidSlots); slot < Row::kPidSlots; ++slot) {
            row.pids[slot] = pid;
            row.pidLastSeenMs[slot] = farAheadMs();
        }
        row.pidCount = Row::kPidSlots;
        writes.push_back(shmWriteOf(detail::rowOffset<Table>(index), row));
    }
    writes.push_back(shmWriteOf(detail::countOffset(), Table::kRows));
    return writes;
}

// A table's count (and, in the applications table, each row's count of pids) made to say
// far more than the table holds.
inline std::vector<ShmWrite> countsThatLie(bool appsTable) {
    constexpr std::uint32_t kLie = 0xffffffff;
    std::vector<ShmWrite> writes{shmWriteOf(detail::countOffset(), kLie)};
    if (appsTable) {
        using Table = ka::ipc::detail::AppsTableLayout;
        using Row = ka::ipc::detail::AppLayout;
        for (std::uint32_t index = 0; index < Table::kRows; ++index)
            writes.push_back(shmWriteOf(detail::rowOffset<Table>(index) + offsetof(Row, pidCount), kLie));
    }
    return writes;
}

} // namespace ka::ipc::test
