#pragma once

#include "ipc/RpcQueueNames.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace ka::ipc {

// The slot count of RPC queues for a capacity setting: 10, 25, 50, 200 and 500 are
// their own, anything else gives 100 (the names still carry the setting itself).
constexpr std::size_t rpcQueueSlots(int setting) {
    switch (setting) {
    case 10:
    case 25:
    case 50:
    case 200:
    case 500:
        return static_cast<std::size_t>(setting);
    default:
        return 100;
    }
}

// Calls f with std::integral_constant<std::size_t, slots> for the process's current
// capacity setting: the one place where the run-time setting picks a queue type.
template <typename F>
decltype(auto) withRpcQueueSlots(F&& f) {
    switch (rpcQueueSlots(rpcQueueCapacityStorage_())) {
    case 10:
        return std::forward<F>(f)(std::integral_constant<std::size_t, 10>{});
    case 25:
        return std::forward<F>(f)(std::integral_constant<std::size_t, 25>{});
    case 50:
        return std::forward<F>(f)(std::integral_constant<std::size_t, 50>{});
    case 200:
        return std::forward<F>(f)(std::integral_constant<std::size_t, 200>{});
    case 500:
        return std::forward<F>(f)(std::integral_constant<std::size_t, 500>{});
    default:
        return std::forward<F>(f)(std::integral_constant<std::size_t, 100>{});
    }
}

} // namespace ka::ipc
