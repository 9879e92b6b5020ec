#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmRole.h"

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace ka::ipc::detail {

// Who may use the shared objects of this layer. A process's own objects are made
// owner-only, unless "KA_IPC_SHM_MODE" asks for more (0660 for the accounts of one
// group); a process run by root serves every account of the machine and makes them
// readable and writable by all (0666) unless the variable says otherwise. The domain's
// tables are every account's (0666) whoever makes them. A process takes its own and its
// peers' objects only from its own account or root; root takes the callers' objects of
// every account and takes over names another account holds. Attaching never narrows an
// object's mode.
class ShmAccess {
public:
    static constexpr mode_t kOwnerOnlyMode = 0600;
    static constexpr mode_t kEveryAccountMode = 0666;

    // The creation mode of this process's own objects; the environment is read once.
    static mode_t creationMode();
    // The mode an object of the role is made with.
    static mode_t creationMode(ShmRole role);

    // Octal text such as "0660"; the owner always keeps read and write. Anything that is
    // not a plain octal mode gives the fallback.
    static mode_t parseMode(const char* text, mode_t fallback = kOwnerOnlyMode);

    // True for objects owned by the effective user or by root.
    static bool ownerAccepted(uid_t owner);
    // True when this process may clear away what a dead process of the owner left: its
    // own account's, and for root (which serves them all) every account's.
    static bool mayRemove(uid_t owner);

    // True when this process runs as root, and so serves the machine's accounts.
    static bool servesEveryAccount();

    // What to do with an existing object of the role, given its status.
    enum class Verdict {
        Use,
        TakeOver, // a root process removes the name and makes its own object under it
        Refuse,   // another account's object where only this account's or root's may be used
    };
    // An object with other names (ShmEntry::hasOtherNames) is none of this process's own:
    // taken over by a process that may remove it, else refused; the domain's tables and a
    // peer's objects are judged by their owner alone (their names are every account's, or
    // the peer's).
    static Verdict verdict(const struct stat& object, ShmRole role);
    // Why a refused object is refused: Linked for one with other names, else NotTrusted.
    static ShmForeignObject::Reason refusalReason(const struct stat& object);

    // Why an open of the object under the name (the layer's name) in the role would be
    // refused for its owner or its mode; nothing when the name holds no object, or one
    // this process could take. Opens nothing for writing and changes nothing.
    static std::optional<ShmForeignObject> refusal(const KaString& shmName, ShmRole role);

    // What a check of a mapped object through its name found.
    enum class MappedAccess {
        Trusted,  // the name holds the mapped object, which belongs to this account or root
        Refused,  // the name holds it but another account owns it
        Replaced, // the name holds another object now
        Absent,   // the name holds nothing (its owner may be making it anew), or nothing was mapped
    };

    // Whether the mapped object may be trusted with what is written into it: the name's
    // object is opened and checked with fstat only when its device and inode are the
    // mapping's, so the object checked is the object written. It must be owned by the
    // effective user or by root; its mode is the owner's choice.
    static MappedAccess mappedOwnerTrusted(const char* shmName, const ShmObjectFile& mapped);

    // Whether only this account (and root) can write the mapped object: the name's object,
    // checked with fstat on a descriptor of it only when its device and inode are the
    // mapping's, belongs to the effective user and grants no write to its group or to
    // other accounts. What arrives in such an object was written by this account or root.
    static MappedAccess mappedPrivate(const char* shmName, const ShmObjectFile& mapped);

    // True when the name holds a shared object of the effective user or root: one that
    // attaching would open rather than create.
    static bool existsAccepted(const char* shmName);
};

} // namespace ka::ipc::detail
