/*
 * Keeps only the owner and the link mark of an entry's status; the account's name is looked up
 * each time the text is asked for.
 */
#include "ipc/ShmEntryHolder.h"

#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"

namespace ka::ipc::detail {

ShmEntryHolder ShmEntryHolder::of(const struct stat& entry) {
    return {entry.st_uid, ShmEntry::hasOtherNames(entry)};
}

KaString ShmEntryHolder::text() const {
    const KaString account = ShmForeignObject::accountText(owner);
    return link ? "a link to another object, of " + account : account;
}

} // namespace ka::ipc::detail
