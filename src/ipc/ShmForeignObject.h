#pragma once

#include "core/types/KaString.h"

#include <stdexcept>
#include <sys/types.h>

namespace ka::ipc::detail {

// Thrown when a shared object under a name this process uses belongs to an account whose
// objects it must not take, or cannot be opened by this account: it names the object and
// its owner, so that a program can say which account holds what.
class ShmForeignObject : public std::runtime_error {
public:
    enum class Reason {
        NotTrusted, // another account's object where only this account's or root's may be used
        Closed,     // its mode keeps this account out
        Linked,     // it has other names: the object of another name, linked here (ShmEntry::hasOtherNames)
    };

    // systemName is the name the system knows ("/ka_sig_..." with any prefix).
    ShmForeignObject(const KaString& systemName, uid_t owner, Reason reason);

    const KaString& systemName() const { return systemName_; }
    uid_t owner() const { return owner_; }
    Reason reason() const { return reason_; }

    // "alice (uid 1001)", or "uid 1001" when the account has no name.
    static KaString accountText(uid_t uid);

private:
    KaString systemName_;
    uid_t owner_;
    Reason reason_;
};

} // namespace ka::ipc::detail
