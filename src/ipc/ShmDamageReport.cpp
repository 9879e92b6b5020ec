/*
 * Words the log lines about damaged, replaced and taken-over shared objects and hands them to the
 * process-wide LogRate. Each report builds a kind from a fixed report word, a key from the
 * object's name and what was met there, and the full line; all three go through the file's own
 * sayOnce. Mending and dropping take whose object it is from the caller, while the other reports
 * pass Whose::Own.
 */
#include "ipc/ShmDamageReport.h"

#include "ipc/ShmDamageCheck.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmEntryHolder.h"
#include "ipc/ShmForeignObject.h"

#include <cstring>
#include <string>

namespace ka::ipc::detail {

namespace {

constexpr const char* kDamageCategory = "ka.ipc.shm";

// The report word is part of the kind, so "dropped" and "repaired" lines are paced apart even for
// the same damage.
LogRate::Kind damageKind(const char* report, const char* damage) {
    return {kDamageCategory, report, damage};
}

// Once per object and what was met, at LogRate's pace.
void sayOnce(const LogRate::Kind& kind, const KaString& objectName, const std::string& met, const std::string& line,
             LogRate::Whose whose) {
    // The line break keeps name and finding apart in the key: without it "/a" with "bc" and "/ab"
    // with "c" would be one key.
    LogRate::process().sayOnce(kind, std::string(objectName.c_str()) + "\n" + met, line, whose);
}

} // namespace

void ShmDamageReport::once(const KaString& objectName, const char* damage, LogRate::Whose whose) {
    sayOnce(damageKind("repaired", damage), objectName, damage,
            "Repaired shared object " + std::string(objectName.c_str()) + ": " + damage, whose);
}

void ShmDamageReport::dropped(const KaString& objectName, const char* damage, LogRate::Whose whose) {
    // Its owner made it anew and said so: following it is routine, as when the size check
    // finds the new object.
    if (std::strcmp(damage, ShmDamageCheck::kReplaced) == 0)
        return;
    sayOnce(damageKind("dropped", damage), objectName, damage,
            "Damaged shared object " + std::string(objectName.c_str()) + " (" + damage +
                "): dropped, opened anew at its next use",
            whose);
}

void ShmDamageReport::takenOver(const KaString& systemName, const struct stat& entry) {
    // With several names the owner may not have put the entry here, so the holder's text says it
    // is a link; otherwise the text is like "a FIFO of bob (uid 1002)".
    const std::string held = ShmEntry::hasOtherNames(entry)
                                 ? std::string(ShmEntryHolder::of(entry).text())
                                 : std::string(ShmEntry::kindText(entry.st_mode)) + " of " +
                                       std::string(ShmForeignObject::accountText(entry.st_uid));
    // What was held varies without bound, so it goes into the key and the line, and the kind's
    // damage stays empty. The same name found with a different holder later makes a new key.
    sayOnce(damageKind("taken over", ""), systemName, held,
            "Took over shared object " + std::string(ShmEntry::path(systemName).c_str()) + ": its name held " + held,
            LogRate::Whose::Own);
}

void ShmDamageReport::madeAnew(const KaString& systemName, const char* damage, uid_t owner) {
    // The owner appears in the line but not in the key: the same damage to the same name counts as
    // already said, whoever owned the object.
    sayOnce(damageKind("made anew", damage), systemName, damage,
            "Made shared object " + std::string(ShmEntry::path(systemName).c_str()) + " anew: it was damaged (" +
                damage + "), an object of " + std::string(ShmForeignObject::accountText(owner).c_str()),
            LogRate::Whose::Own);
}

void ShmDamageReport::madeAnewForThisRun(const KaString& systemName, const std::string& difference) {
    // As in takenOver, the free text is kept out of the kind; two differences for one name are two
    // keys of one kind.
    sayOnce(damageKind("made anew for this run", ""), systemName, difference,
            "Made shared object " + std::string(ShmEntry::path(systemName).c_str()) + " anew: " + difference,
            LogRate::Whose::Own);
}

void ShmDamageReport::madeWholeInPlace(const KaString& systemName, const char* damage, uid_t owner) {
    sayOnce(damageKind("made whole in place", damage), systemName, damage,
            "Made shared object " + std::string(ShmEntry::path(systemName).c_str()) +
                " whole where it was: it was damaged (" + damage + "), an object of " +
                std::string(ShmForeignObject::accountText(owner).c_str()),
            LogRate::Whose::Own);
}

KaString ShmDamageReport::label(const KaString& shmName, const KaString& domain, const KaString& object,
                                const KaString& name) {
    // For example "/s", "d", "signal" and "n" give "/s (d, signal, n)".
    return shmName + " (" + domain + ", " + object + ", " + name + ")";
}

} // namespace ka::ipc::detail
