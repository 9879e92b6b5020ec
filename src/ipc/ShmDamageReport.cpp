#include "ipc/ShmDamageReport.h"

#include "ipc/ShmDamageCheck.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmEntryHolder.h"
#include "ipc/ShmForeignObject.h"

#include "core/types/KaDebugMessage.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace ka::ipc::detail {

namespace {

constexpr const char* kCategory = "ka.ipc.shm";

// True the first time the object and damage are met in this process.
bool firstReport(const KaString& objectName, const char* damage) {
    static std::mutex mutex;
    // Never destroyed: repairs may be reported from exit handlers too.
    static auto* reported = new std::set<std::pair<std::string, std::string>>;
    std::lock_guard lock(mutex);
    return reported->emplace(std::string(objectName), std::string(damage)).second;
}

} // namespace

void ShmDamageReport::once(const KaString& objectName, const char* damage) {
    if (firstReport(objectName, damage)) {
        KA_LOG_WARNING(kCategory) << "Repaired shared object " << objectName << ": " << damage;
    }
}

void ShmDamageReport::dropped(const KaString& objectName, const char* damage) {
    // Its owner made it anew and said so: following it is routine, as when the size check
    // finds the new object.
    if (std::strcmp(damage, ShmDamageCheck::kReplaced) == 0)
        return;
    if (firstReport(objectName, damage)) {
        KA_LOG_WARNING(kCategory) << "Damaged shared object " << objectName << " (" << damage
                                  << "): dropped, opened anew at its next use";
    }
}

void ShmDamageReport::takenOver(const KaString& systemName, const struct stat& entry) {
    const std::string held = ShmEntry::hasOtherNames(entry)
                                 ? std::string(ShmEntryHolder::of(entry).text())
                                 : std::string(ShmEntry::kindText(entry.st_mode)) + " of " +
                                       std::string(ShmForeignObject::accountText(entry.st_uid));
    if (firstReport(systemName, held.c_str())) {
        KA_LOG_WARNING(kCategory) << "Took over shared object " << ShmEntry::path(systemName) << ": its name held "
                                  << held.c_str();
    }
}

void ShmDamageReport::madeAnew(const KaString& systemName, const char* damage, uid_t owner) {
    if (firstReport(systemName, damage)) {
        KA_LOG_WARNING(kCategory) << "Made shared object " << ShmEntry::path(systemName) << " anew: it was damaged ("
                                  << damage << "), an object of " << ShmForeignObject::accountText(owner);
    }
}

void ShmDamageReport::madeAnewForThisRun(const KaString& systemName, const std::string& difference) {
    if (firstReport(systemName, difference.c_str())) {
        KA_LOG_WARNING(kCategory) << "Made shared object " << ShmEntry::path(systemName)
                                  << " anew: " << difference.c_str();
    }
}

void ShmDamageReport::madeWholeInPlace(const KaString& systemName, const char* damage, uid_t owner) {
    if (firstReport(systemName, damage)) {
        KA_LOG_WARNING(kCategory) << "Made shared object " << ShmEntry::path(systemName)
                                  << " whole where it was: it was damaged (" << damage << "), an object of "
                                  << ShmForeignObject::accountText(owner);
    }
}

KaString ShmDamageReport::label(const KaString& shmName, const KaString& domain, const KaString& object,
                                const KaString& name) {
    return shmName + " (" + domain + ", " + object + ", " + name + ")";
}

} // namespace ka::ipc::detail
