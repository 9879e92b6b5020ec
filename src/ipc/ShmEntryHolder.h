#pragma once

#include "core/types/KaString.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace ka::ipc::detail {

// What holds a name against the process that needs it, as that process says it: the owner
// of the entry there, and whether it is a link to an object that has other names too
// (ShmEntry::hasOtherNames), which its owner need not have put there.
struct ShmEntryHolder {
    uid_t owner = 0;
    bool link = false;

    static ShmEntryHolder of(const struct stat& entry);

    // "bob (uid 1002)", or "a link to another object, of root (uid 0)".
    KaString text() const;

    bool operator==(const ShmEntryHolder&) const = default;
};

} // namespace ka::ipc::detail
