#pragma once

#include "remote/RpcCallerStamp.h"

#include <cstdint>

namespace ka::ipc {

// What names one request in its procedure's queue: the call id and caller pid it starts
// with and the caller's stamp it ends with. Held outside the caller (a file of the
// caller's user), it lets a later process take back the request of a caller that ended
// before anyone took it.
struct RpcRequestTicket {
    std::uint64_t callId = 0;
    std::uint32_t callerPid = 0;
    RpcCallerStamp stamp;
};

} // namespace ka::ipc
