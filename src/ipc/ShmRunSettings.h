#pragma once

#include "ipc/ShmRole.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace ka::ipc::detail {

// What this run gives a new object of its own: the creation mode of the role
// ("KA_IPC_SHM_MODE" or the account's default) and the group the process makes files
// with. An earlier run of the same account under other settings (the open way, then the
// group way, or another group) leaves objects of its own mode and group at the same names;
// this run's settings hold for every object it uses, so such an object is replaced by a
// new one (ShmSegment), never changed in place: a descriptor or mapping that another
// process holds of the old object keeps the access it was opened with, whatever its mode
// says later. A caller's answer queue (ShmRole::OwnPrivate), a peer's objects and the
// domain's tables (every account's, 0666 in every run) are no object of this kind.
class ShmRunSettings {
public:
    // The group a new object of this process gets: its effective group, or the folder's
    // when /dev/shm hands its own group on (set-group-ID).
    static gid_t group();

    // True when the object, found at a name of the role, is one whose mode and group this
    // run decides (this account's, of ShmRole::Own) and they are not what this run makes.
    // The group counts where a mode gives the group other rights than every account.
    static bool otherRunsObject(const struct stat& object, ShmRole role);

    // True when the object is another run's (otherRunsObject) and accounts this run keeps
    // out could write it: what it holds is theirs to have written, and nothing of it goes
    // into the object made in its place.
    static bool writableBeyondThisRun(const struct stat& object, ShmRole role);

    // What differs, for the log: "mode 0666 and group root, where this run makes 0660 and
    // group neritvpn".
    static std::string differenceText(const struct stat& object, ShmRole role);

    // "0660".
    static std::string modeText(mode_t mode);
    // The group's name, or "gid N" when the group database has none.
    static std::string groupText(gid_t gid);
};

} // namespace ka::ipc::detail
