/*
 * Turns oddities met in a shared table's rows into log lines that name the table by its system
 * path. Reports arrive with only the table's address, so a process-wide map, filled by noteTable
 * and guarded by one mutex, leads from there to the name. A table has to be noted before it is
 * reported on: for an unknown address the path is empty and nothing is logged.
 */
#include "ipc/ShmTableRowReport.h"

#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNamePrefix.h"

#include "ipc/LogRate.h"

#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>

namespace ka::ipc::detail {

namespace {

constexpr LogRate::Kind kCountKind{"ka.ipc.shm", "table rows", "count past capacity"};
constexpr LogRate::Kind kAheadKind{"ka.ipc.shm", "table rows", "dated ahead"};

struct TableBook {
    std::mutex mutex;
    std::map<const void*, KaString> tables;
};

TableBook& tableBook() {
    // Never destroyed: tables are used from exit handlers too.
    static auto* tables = new TableBook;
    return *tables;
}

// The table's name (the system's path), or empty when the table is not known.
std::string pathOf(const void* table) {
    TableBook& known = tableBook();
    std::lock_guard lock(known.mutex);
    const auto found = known.tables.find(table);
    if (found == known.tables.end())
        return {};
    // Built under the lock, as `found` points into the map; the caller gets a copy and logs with
    // the mutex free.
    return std::string(ShmEntry::path(ShmNamePrefix::systemName(found->second)));
}

// Once per table and kind: a table this process uses is its own, always said.
void sayOnce(const LogRate::Kind& kind, const std::string& path, const LogRate::LineMaker& line) {
    LogRate::process().sayOnce(kind, path, line, LogRate::Whose::Own);
}

} // namespace

void ShmTableRowReport::noteTable(const void* table, const KaString& name) {
    TableBook& known = tableBook();
    std::lock_guard lock(known.mutex);
    // An address noted again takes the new name.
    known.tables[table] = name;
}

// Without this, another table mapped later at the same address could be reported under the old
// name.
void ShmTableRowReport::forgetTable(const void* table) {
    TableBook& known = tableBook();
    std::lock_guard lock(known.mutex);
    known.tables.erase(table);
}

void ShmTableRowReport::countPastCapacity(const void* table, std::uint32_t count, std::uint32_t capacity) {
    const std::string path = pathOf(table);
    if (path.empty())
        return;
    sayOnce(kCountKind, path, [&] {
        return "Shared object " + path + " says it holds " + std::to_string(count) + " rows, more than its " +
               std::to_string(capacity) + ": read as full";
    });
}

void ShmTableRowReport::rowsDatedAhead(const void* table, const std::uint32_t* pids, std::size_t size) {
    const std::string path = pathOf(table);
    if (path.empty())
        return;
    sayOnce(kAheadKind, path, [&] {
        return "Dropped rows of shared object " + path + " dated ahead of every writer's clock, naming processes of " +
               std::string(accountsOf(pids, size).c_str());
    });
}

// The set merges repeats and sorts: pids {70, 0, 0} with 70 gone give "no process (pid 0), pid 70
// (gone)".
KaString ShmTableRowReport::accountsOf(const std::uint32_t* pids, std::size_t size) {
    std::set<std::string> accounts;
    for (std::size_t i = 0; i < size; ++i) {
        struct stat info {};
        const std::string proc = "/proc/" + std::to_string(pids[i]);
        // Pids come from the rows, so one above INT_MAX, which no process can have, is not looked
        // up and reads as gone. A pid reused since names its present holder's account.
        if (pids[i] != 0 && pids[i] <= static_cast<std::uint32_t>(INT_MAX) && stat(proc.c_str(), &info) == 0)
            accounts.emplace(ShmForeignObject::accountText(info.st_uid));
        else if (pids[i] == 0)
            accounts.emplace("no process (pid 0)");
        else
            accounts.emplace("pid " + std::to_string(pids[i]) + " (gone)");
    }
    std::string text;
    for (const std::string& account : accounts)
        text += (text.empty() ? "" : ", ") + account;
    return KaString(text.c_str());
}

} // namespace ka::ipc::detail
