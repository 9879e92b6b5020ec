#pragma once

#include <type_traits>

namespace ka::ipc::detail {

// False only for a callable that can be empty and is (an empty std::function, a null
// function pointer); delivery then takes the value without calling anything.
template <typename Callable>
bool callableSet(const Callable& callable) {
    if constexpr (std::is_constructible_v<bool, const Callable&>)
        return static_cast<bool>(callable);
    else
        return true;
}

} // namespace ka::ipc::detail
