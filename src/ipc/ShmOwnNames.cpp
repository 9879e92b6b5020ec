/*
 * Keeps a process-wide count of users for each shared-memory name, from which a log line's subject
 * is classed as Own or Others. Names in the layer's form get the process's prefix before they
 * reach the map, so both kinds of query meet the same keys. One mutex guards the map.
 */
#include "ipc/ShmOwnNames.h"

#include "ipc/ShmNamePrefix.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace ka::ipc::detail {

namespace {

struct OwnBook {
    std::mutex mutex;
    // By the system's name, the number of users.
    std::map<std::string, std::size_t> names;
};

OwnBook& ownBook() {
    // Never destroyed: objects are let go from exit handlers too.
    static auto* book = new OwnBook;
    return *book;
}

std::string systemNameOf(const KaString& shmName) {
    return std::string(ShmNamePrefix::systemName(shmName).c_str());
}

} // namespace

void ShmOwnNames::note(const KaString& shmName) {
    OwnBook& book = ownBook();
    // Built before the lock is taken, so the mutex is held for the map alone.
    const std::string name = systemNameOf(shmName);
    std::lock_guard lock(book.mutex);
    ++book.names[name];
}

void ShmOwnNames::forget(const KaString& shmName) {
    OwnBook& book = ownBook();
    const std::string name = systemNameOf(shmName);
    std::lock_guard lock(book.mutex);
    const auto found = book.names.find(name);
    // A name that was not noted is ignored. After two notes, the first forget leaves a count of 1
    // and the second erases the entry.
    if (found != book.names.end() && --found->second == 0)
        book.names.erase(found);
}

LogRate::Whose ShmOwnNames::of(const KaString& shmName) {
    return ofSystemName(systemNameOf(shmName));
}

LogRate::Whose ShmOwnNames::ofSystemName(const std::string& systemName) {
    OwnBook& book = ownBook();
    std::lock_guard lock(book.mutex);
    return book.names.count(systemName) != 0 ? LogRate::Whose::Own : LogRate::Whose::Others;
}

} // namespace ka::ipc::detail
