#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmObjectFile.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace ka::ipc::detail {

// Puts a whole object at a name with no moment in which the name holds a part-made one:
// the object is made under a private name beside it ("<name>~<16 hex>", which nobody can
// know beforehand) and renamed onto the name in one step (renameat2 in /dev/shm:
// RENAME_NOREPLACE for a name that holds nothing, RENAME_EXCHANGE to replace what it
// holds). What a replaced name held comes back under the private name and is removed, a
// folder with all it holds, links never followed, within a time budget: the rest stays
// under the private name, out of every name of the layer, and a sweep of this process's
// own goes on with it in the background (ShmLeftovers). A loop of another account that re-makes the name can so never
// win a gap. Names are the system's. /dev/shm is sticky: a normal account's process can exchange only entries of its
// own account, so it never removes another account's.
class ShmTakeOver {
public:
    using Clock = std::chrono::steady_clock;

    // What a replacement may spend removing what the name held.
    static constexpr std::chrono::milliseconds kRemoveBudget{100};

    // An object of this process under a private name.
    struct Fresh {
        int fd = -1;
        KaString privateName;
    };

    // Makes an empty object under a private name beside the system's name, O_CREAT|O_EXCL,
    // with the mode whatever the umask. The descriptor is the caller's (read-write).
    // Throws std::runtime_error naming the object ("... cannot be made: <reason>").
    static Fresh makePrivate(const KaString& systemName, mode_t mode);

    // Puts the fresh object at a name that holds nothing (RENAME_NOREPLACE). False, the
    // fresh object left to the caller, when the name holds something: another process
    // made its object first. Throws std::runtime_error naming the object for any other
    // failure.
    static bool place(const Fresh& fresh, const KaString& systemName);

    enum class Outcome {
        Installed, // the fresh object holds the name; what the name held is gone
        Kept,      // what the name held is there again and the fresh object gone: use it
    };
    // Given the status of what the name held, true when it is to stay (a process that
    // may use it made it meanwhile).
    using Keep = std::function<bool(const struct stat& held)>;

    // Puts the fresh object at the name, whatever the name holds. Throws
    // std::runtime_error naming the object when it cannot (the fresh object is removed
    // then). What the name held is said in the log (ShmDamageReport::takenOver) unless
    // the caller says it its own way.
    enum class Report { EachName, ByCaller };
    static Outcome install(const Fresh& fresh, const KaString& systemName, const Keep& keep,
                           Report report = Report::EachName);

    // Removes the fresh object when it was not installed.
    static void discard(const Fresh& fresh);

    // Removes the entry under a name of /dev/shm (folder is /dev/shm open), whatever it
    // is: a folder with all it holds; a link is removed, never followed. Stops at the
    // deadline. A folder nested deeper than the walk goes (kRemoveDepth) is moved up to
    // /dev/shm under another private name of the entry's base name, for a later pass.
    // True when the name holds nothing afterwards; `removal`, when given, counts what was
    // done on the way.
    struct Removal {
        std::size_t removed = 0; // entries removed, at any depth
        std::size_t movedUp = 0; // folders moved up to /dev/shm
    };
    static bool removeEntry(int folder, const char* name, Clock::time_point deadline, Removal* removal = nullptr);
    static bool removeEntry(int folder, const char* name) {
        return removeEntry(folder, name, Clock::now() + kRemoveBudget);
    }

    // The part of a private name's entry before its "~<16 hex>", or empty when the entry
    // is no private name.
    static std::string baseOfPrivate(const char* entry);

    // A root process serves every account and cannot wait for another account to make a
    // damaged object whole again, and nobody but its own account can mend an object of a
    // normal account's: such a process removes the name, so that the next open makes the
    // object anew (a root process taking over whatever is put there meanwhile). Processes
    // that already map the old object find it damaged or replaced, drop it and open the
    // new one. True when this process may remove the object (root, or its owner) and the
    // name (the layer's) still held the damaged object, which it then no longer does.
    static bool removeDamaged(const KaString& shmName, const ShmObjectFile& damaged);

    static constexpr int kRemoveDepth = 16;
};

} // namespace ka::ipc::detail
