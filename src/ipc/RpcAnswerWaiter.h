#pragma once

#include "core/types/KaString.h"

#include <cstdint>

namespace ka::ipc::detail {

// Whether a process waits for answers in a domain, for a root server that would make the
// process's answer queue for it (RpcAnswerTakeBack). Any account can write a subscribers
// row, or push a request, that names any live process (a sleep of its own, a user's shell,
// init), and root would make queues for it that stay while it lives. Every process of the
// layer that waits for an answer lists its answer queue in the domain's subscribers table,
// and maps that table for as long as it lives: the kernel's list of its mappings, which
// root reads for every process (ShmMappedBy), tells whether it does. A process that maps
// nothing of the domain's gets no queue; one that does is a process of the layer, whose
// account may make such queues itself.
class RpcAnswerWaiter {
public:
    // True when the process maps the domain's subscribers table: the one this process maps,
    // or the one its name holds now (another process may have made it anew meanwhile).
    static bool waitsIn(std::uint32_t pid, const KaString& domain);
};

} // namespace ka::ipc::detail
