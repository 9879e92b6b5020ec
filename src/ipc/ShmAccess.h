#pragma once

#include "ipc/ShmObjectFile.h"

#include <sys/types.h>

namespace ka::ipc::detail {

// Who may use the shared objects of this layer. Objects are created owner-only unless
// "KA_IPC_SHM_MODE" asks for more (for example 0660 when the peer runs under another
// account of a shared group); attaching never changes an object's mode and refuses
// objects of foreign owners, so another local account can neither read payloads nor
// plant objects for us to trust.
class ShmAccess {
public:
    static constexpr mode_t kDefaultMode = 0600;

    // The creation mode of this process; the environment is read once.
    static mode_t creationMode();

    // Octal text such as "0660"; the owner always keeps read and write. Anything that is
    // not a plain octal mode gives the default.
    static mode_t parseMode(const char* text);

    // True for objects owned by the effective user or by root.
    static bool ownerAccepted(uid_t owner);

    // What a check of a mapped object through its name found.
    enum class MappedAccess {
        Closed,  // the name holds the mapped object, which is closed to other accounts
        Refused, // the name holds it but it is open to others, or the name is gone
        Replaced // the name holds another object now
    };

    // Whether what is written into the mapped object can be taken by no other account:
    // the name's object is opened and checked with fstat only when its device and inode
    // are the mapping's, so the object checked is the object written. It must be owned by
    // the effective user or by root and grant nothing to its group or to others.
    static MappedAccess mappedClosedToOthers(const char* shmName, const ShmObjectFile& mapped);

    // True when the name holds a shared object of the effective user or root: one that
    // attaching would open rather than create.
    static bool existsAccepted(const char* shmName);
};

} // namespace ka::ipc::detail
