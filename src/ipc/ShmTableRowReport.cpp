#include "ipc/ShmTableRowReport.h"

#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNamePrefix.h"

#include "core/types/KaDebugMessage.h"

#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace ka::ipc::detail {

namespace {

constexpr const char* kCategory = "ka.ipc.shm";

struct TableBook {
    std::mutex mutex;
    std::map<const void*, KaString> tables;
    std::set<std::pair<std::string, std::string>> reported;
};

TableBook& tableBook() {
    // Never destroyed: tables are used from exit handlers too.
    static auto* tables = new TableBook;
    return *tables;
}

// The table's name (the system's path) when this is the first report of the kind for it;
// empty otherwise, or when the table is not known.
std::string firstReport(const void* table, const char* kind) {
    TableBook& known = tableBook();
    std::lock_guard lock(known.mutex);
    const auto found = known.tables.find(table);
    if (found == known.tables.end())
        return {};
    const std::string path(ShmEntry::path(ShmNamePrefix::systemName(found->second)));
    if (!known.reported.emplace(path, kind).second)
        return {};
    return path;
}

} // namespace

void ShmTableRowReport::noteTable(const void* table, const KaString& name) {
    TableBook& known = tableBook();
    std::lock_guard lock(known.mutex);
    known.tables[table] = name;
}

void ShmTableRowReport::forgetTable(const void* table) {
    TableBook& known = tableBook();
    std::lock_guard lock(known.mutex);
    known.tables.erase(table);
}

void ShmTableRowReport::countPastCapacity(const void* table, std::uint32_t count, std::uint32_t capacity) {
    const std::string path = firstReport(table, "count");
    if (path.empty())
        return;
    KA_LOG_WARNING(kCategory) << "Shared object " << path.c_str() << " says it holds " << count
                              << " rows, more than its " << capacity << ": read as full";
}

void ShmTableRowReport::rowsDatedAhead(const void* table, const std::uint32_t* pids, std::size_t size) {
    const std::string path = firstReport(table, "dated ahead");
    if (path.empty())
        return;
    KA_LOG_WARNING(kCategory) << "Dropped rows of shared object " << path.c_str()
                              << " dated ahead of every writer's clock, naming processes of " << accountsOf(pids, size);
}

KaString ShmTableRowReport::accountsOf(const std::uint32_t* pids, std::size_t size) {
    std::set<std::string> accounts;
    for (std::size_t i = 0; i < size; ++i) {
        struct stat info {};
        const std::string proc = "/proc/" + std::to_string(pids[i]);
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
