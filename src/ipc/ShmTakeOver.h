#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmObjectFile.h"

namespace ka::ipc::detail {

// A root process serves every account and cannot wait for another account to make a
// damaged object whole again: it removes the name, so that the next open makes the
// object anew. Processes that already map the old object find it damaged too, drop it
// and open the new one.
class ShmTakeOver {
public:
    // True when this process serves every account (root) and the name (the layer's) still
    // held the damaged object, which it then no longer does.
    static bool removeDamaged(const KaString& shmName, const ShmObjectFile& damaged);
};

} // namespace ka::ipc::detail
