#pragma once

#include "core/types/KaString.h"
#include "ipc/TypeId.h"

#include <cstdint>

namespace ka::ipc {

// One procedure that discovery asks for: its name and the type id of its request
// element (call id, caller pid, caller tag, then the procedure's own arguments).
struct RpcRequestSpec {
    KaString method;
    std::uint64_t typeId = 0;
};

// The spec of a procedure whose arguments are Args; the type id is the one under which
// the procedure's request queue registers its row.
template <typename... Args>
RpcRequestSpec rpcRequestSpec(const KaString& procedure) {
    return RpcRequestSpec{procedure, detail::type_id<std::uint64_t, std::uint32_t, KaString, Args...>()};
}

} // namespace ka::ipc
