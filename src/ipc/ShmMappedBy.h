#pragma once

#include "ipc/ShmObjectFile.h"

#include <cstdint>
#include <sys/types.h>

namespace ka::ipc::detail {

// Whether a process maps a shared object, as the kernel lists the process's mappings
// (/proc/<pid>/maps): evidence about a process that no other account can forge, where a
// row of a table can only name it. Every process of the layer that writes a table's rows
// maps that table for as long as it lives, so a row that names a process which does not
// map the table was not written by it. The list of another account's process is closed
// to a normal account's process (and a more privileged process's to root): a process
// there that holds no wake-up address of the layer does not map it, and otherwise it
// cannot tell.
class ShmMappedBy {
public:
    enum class Answer {
        Maps,
        DoesNotMap, // the process is listed and does not map the object, or is gone
        Unknown,    // its mappings cannot be read, and it holds a wake-up address
    };

    static Answer process(std::uint32_t pid, const ShmObjectFile& object);

    // True when a process of the account (this one first) is seen to map the object. The
    // processes whose lists this process may not read count as not mapping it.
    static bool anyProcessOf(uid_t account, const ShmObjectFile& object);
};

} // namespace ka::ipc::detail
