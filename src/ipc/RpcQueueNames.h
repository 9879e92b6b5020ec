#pragma once

#include "core/types/KaString.h"

#include <cstdint>

namespace ka::ipc {

// The process-wide capacity of RPC queues (100). It is part of every RPC queue name, so
// that queues of two capacities never meet in one shared object.
int& rpcQueueCapacityStorage_();

// "__rpc__|<capacity>|<procedure>": the request queue of a procedure, registered under
// the serving object's address.
KaString rpcRequestQueueName(const KaString& procedure);

// "__rpc_ret__|<capacity>|<procedure>|<pid>": a caller's response queue for a procedure.
KaString rpcResponseQueueName(const KaString& procedure, std::uint32_t pid);

} // namespace ka::ipc
