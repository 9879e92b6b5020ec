/*
 * Builds the error text from the entry's path, its kind and its owner's account, and keeps the
 * name, type and owner for the catcher.
 */
#include "ipc/ShmNotAnObject.h"

#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"

#include <string>

namespace ka::ipc::detail {

namespace {

std::string messageFor(const KaString& systemName, mode_t mode, uid_t owner) {
    return "SHM object " + std::string(ShmEntry::path(systemName)) + " is " + ShmEntry::kindText(mode) + " of " +
           std::string(ShmForeignObject::accountText(owner)) + ", not a shared-memory object";
}

} // namespace

// Permission bits are dropped from the mode: a folder's 040755 is stored as 040000, which equals
// S_IFDIR.
ShmNotAnObject::ShmNotAnObject(const KaString& systemName, mode_t mode, uid_t owner)
    : std::runtime_error(messageFor(systemName, mode, owner)), systemName_(systemName), type_(mode & S_IFMT),
      owner_(owner) {}

} // namespace ka::ipc::detail
