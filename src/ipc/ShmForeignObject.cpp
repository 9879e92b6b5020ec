/*
 * Builds the exception's message from the object's name, its owner and the reason for refusing it,
 * and words accounts for the layer's other texts.
 */
#include "ipc/ShmForeignObject.h"

#include "core/platform/KaAccountLookup.h"

#include <string>

namespace ka::ipc::detail {

namespace {

// NotTrusted has no test of its own: it is the text left after Closed and Linked.
std::string messageFor(const KaString& systemName, uid_t owner, ShmForeignObject::Reason reason) {
    const std::string object = "SHM object /dev/shm" + std::string(systemName);
    const std::string account = ShmForeignObject::accountText(owner);
    if (reason == ShmForeignObject::Reason::Closed)
        return object + " of " + account + " cannot be opened by this account";
    if (reason == ShmForeignObject::Reason::Linked)
        return object + " is a link to another object, of " + account;
    return object + " belongs to another user, " + account;
}

} // namespace

// The base class is initialised before the members, so the message must be built from the
// parameters, not from systemName_.
ShmForeignObject::ShmForeignObject(const KaString& systemName, uid_t owner, Reason reason)
    : std::runtime_error(messageFor(systemName, owner, reason)), systemName_(systemName), owner_(owner),
      reason_(reason) {}

KaString ShmForeignObject::accountText(uid_t uid) {
    const KaString number = "uid " + KaString::number(static_cast<unsigned long>(uid));
    const auto account = KaAccountLookup::user(uid);
    // An account that is not found, or has an empty name, is told by its number alone; a named one
    // keeps the number as well.
    if (!account || account->name.empty())
        return number;
    return KaString(account->name.c_str()) + " (" + number + ")";
}

} // namespace ka::ipc::detail
