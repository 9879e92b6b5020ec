#pragma once

#include "core/types/KaString.h"
#include "ipc/LogRate.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace ka::ipc::detail {

// Warnings about damaged shared objects that this process repaired. Each object and
// kind of damage is reported once per process: a peer that keeps damaging an object
// must not flood the log. The lines go at the pace LogRate keeps, a kind being the
// report and the damage: those about this process's own objects are always said, the
// others (a peer's object: a caller's answer queue, which any account can have many of)
// only the first of their kind in a minute, the rest counted. Taking a name over and
// making an object anew or whole are done only at the process's own names and the domain
// tables it uses, so they are always said.
class ShmDamageReport {
public:
    // Damage this process mended in place (damage is a fixed text of the code).
    static void once(const KaString& objectName, const char* damage, LogRate::Whose whose);
    // A damaged object this process stopped using, to be opened anew at its next use.
    static void dropped(const KaString& objectName, const char* damage, LogRate::Whose whose);
    // A name (the system's) that held another account's entry, something other than an
    // object, or a link to an object with other names, which this process took over: what
    // it held and whose (entry is its status).
    static void takenOver(const KaString& systemName, const struct stat& entry);
    // A damaged object (the system's name; what was wrong with it, and whose it was) that
    // this process found at its name when it opened it, and replaced with a whole one.
    static void madeAnew(const KaString& systemName, const char* damage, uid_t owner);
    // An object of this account's own that an earlier run made under other settings,
    // replaced by one of this run's: what differs (ShmRunSettings::differenceText).
    static void madeAnewForThisRun(const KaString& systemName, const std::string& difference);
    // The same for a domain's table of another account, which this process wrote afresh
    // where it was.
    static void madeWholeInPlace(const KaString& systemName, const char* damage, uid_t owner);

    // How the log names a signal's or queue's object: its name and what it is.
    static KaString label(const KaString& shmName, const KaString& domain, const KaString& object,
                          const KaString& name);
};

} // namespace ka::ipc::detail
