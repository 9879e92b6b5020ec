#include "ipc/ShmForeignObject.h"

#include <pwd.h>
#include <string>
#include <vector>

namespace ka::ipc::detail {

namespace {

std::string messageFor(const KaString& systemName, uid_t owner, ShmForeignObject::Reason reason) {
    const std::string object = "SHM object /dev/shm" + std::string(systemName);
    const std::string account = ShmForeignObject::accountText(owner);
    if (reason == ShmForeignObject::Reason::Closed)
        return object + " of " + account + " cannot be opened by this account";
    return object + " belongs to another user, " + account;
}

} // namespace

ShmForeignObject::ShmForeignObject(const KaString& systemName, uid_t owner, Reason reason)
    : std::runtime_error(messageFor(systemName, owner, reason)), systemName_(systemName), owner_(owner),
      reason_(reason) {}

KaString ShmForeignObject::accountText(uid_t uid) {
    const KaString number = "uid " + KaString::number(static_cast<unsigned long>(uid));
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || *found->pw_name == '\0')
        return number;
    return KaString(found->pw_name) + " (" + number + ")";
}

} // namespace ka::ipc::detail
