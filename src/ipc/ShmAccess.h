#pragma once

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

    // True when the named object exists, is owned by the effective user or by root and
    // grants nothing to its group or to others (checked with fstat on the open object):
    // what is pushed into it can then be taken by no other account.
    static bool closedToOthers(const char* shmName);
};

} // namespace ka::ipc::detail
