#pragma once

// Whether a console can find the stand-in agent. A console finds an agent only through the
// rows of the domain's registry table, which every registration writes best effort: a
// table that could not be had leaves the agent serving but unfindable. So the agent says
// "ready" only once the table lists its object as this process's, and otherwise says what
// kept it out: the table, what blocked it and whose it is.

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaJsonValue.h"
#include "core/types/KaString.h"
#include "ipc/RegistrationLedger.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/RobustMutexReport.h"
#include "ipc/RobustMutexWord.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNamePrefix.h"

#include <chrono>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace neritvpn::test {

// How long the agent gives the table to list it: its heartbeats (each second) put back a
// row its registration could not write (a full table giving way, a lock held a while).
inline constexpr std::chrono::milliseconds kFindableWithin{4000};

// "alice (uid 1001)" for the account of a living process, or why there is none.
inline std::string processAccountText(std::uint32_t pid) {
    struct stat info {};
    if (pid == 0 || stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return "no living process";
    return std::string(ka::ipc::detail::ShmForeignObject::accountText(info.st_uid));
}

// What the lock word of a table names (the thread id in its low bits): any account may
// write it, so it says whom the word names, not who holds the lock.
inline std::string lockHolderText(const pthread_mutex_t& mutex) {
    const auto word = static_cast<std::uint32_t>(__atomic_load_n(&mutex.__data.__lock, __ATOMIC_RELAXED));
    const std::uint32_t thread = word & ka::ipc::detail::RobustMutexWord::kTidMask;
    if (thread == 0)
        return "its lock could not be had, its word changing under every try";
    return "its lock word names " + ka::ipc::detail::RobustMutexReport::holderText(thread);
}

// Whose processes the rows of a full table name, the most first: "uid 61002 (200 rows),
// root (uid 0) (56 rows)".
inline std::string rowOwnersText(const ka::ipc::detail::RegistryTableLayout& table) {
    std::map<std::string, int> rows;
    for (std::uint32_t i = 0; i < ka::ipc::detail::rowsInUse(table); ++i)
        ++rows[processAccountText(table.rows[i].ownerPid)];
    std::multimap<int, std::string, std::greater<>> ranked;
    for (const auto& [account, count] : rows)
        ranked.emplace(count, account);
    std::string text;
    for (const auto& [count, account] : ranked)
        text += (text.empty() ? "" : ", ") + account + " (" + std::to_string(count) + " rows)";
    return text;
}

// Why the domain's registry does not list the object as this process's, looked at once:
// the table cannot be had (the open's own words name it and its owner), its lock is held,
// another process holds the object's row, or the table is full.
inline std::string registryBlockage(const KaString& domain, const KaString& objectPath) {
    using namespace ka::ipc::detail;
    const KaString name = RegistryTable::tableName(domain);
    std::string failure;
    const auto mapping = RegistryTable::Mapping::open(name, &failure);
    if (!mapping)
        return failure;
    const std::string object = ShmEntry::objectText(ShmNamePrefix::systemName(name));
    const std::string unfindable = ", so no console can find this agent";
    RegistryTableLayout& table = *mapping->layout();
    RobustMutex::Guard guard(&table.header.mutex);
    if (!guard.locked())
        return object + ": " + lockHolderText(table.header.mutex) + unfindable;
    const auto self = static_cast<std::uint32_t>(getpid());
    const std::uint32_t count = rowsInUse(table);
    // Consoles list their answer queues under the agent's object too: only a row this
    // process registered and another holds stands in its way.
    for (std::uint32_t i = 0; i < count; ++i) {
        const RegistryLayout& row = table.rows[i];
        if (row.ownerPid != self && RegistrationLedger::instance().holds(row.key))
            return object + " lists " + std::string(objectPath) + "'s " +
                   std::string(fieldText(row.signal, sizeof(row.signal))) + " as pid " + std::to_string(row.ownerPid) +
                   "'s (" + processAccountText(row.ownerPid) + "), not this agent's" + unfindable;
    }
    if (count >= RegistryTableLayout::kRows)
        return object + " is full: its rows name processes of " + rowOwnersText(table) + unfindable;
    return object + " does not list " + std::string(objectPath) + unfindable;
}

inline bool listedAsOwn(const KaString& domain, const KaString& objectPath) {
    const long long self = getpid();
    for (const KaJsonValue& row : ka::ipc::detail::RegistryTable::snapshot(domain)) {
        const KaJsonObject& fields = row.objectValue();
        if (fields["object"].toString() == objectPath && fields["pid"].kind() == KaJsonValue::Kind::Int &&
            fields["pid"].intValue() == self)
            return true;
    }
    return false;
}

// Empty once the domain's registry lists the object at objectPath as this process's,
// which is looked at while the loop runs, up to the limit; otherwise why not
// (registryBlockage).
inline std::string agentUnfindable(KaCoreApplication& loop, const KaString& domain, const KaString& objectPath,
                                   std::chrono::milliseconds limit = kFindableWithin) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (listedAsOwn(domain, objectPath))
            return {};
        if (std::chrono::steady_clock::now() >= deadline)
            return registryBlockage(domain, objectPath);
        loop.exec(50000);
    }
}

} // namespace neritvpn::test
