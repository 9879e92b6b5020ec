#pragma once

#include <sys/types.h>

namespace ka::ipc::detail {

// Which object a mapping holds: the device and inode of the file it was mapped from. A
// name may be given to another object later; these two still tell the mapped one apart.
struct ShmObjectFile {
    dev_t device = 0;
    ino_t inode = 0;

    bool known() const { return inode != 0; }
    bool operator==(const ShmObjectFile&) const = default;
};

} // namespace ka::ipc::detail
