#pragma once

#include <cstddef>
#include <string.h>
#include <string>
#include <type_traits>

namespace ka::ipc::detail {

// Overwrites memory that held a secret (a request's arguments) with zeros in a way the
// optimiser may not remove as a dead store.
inline void secureWipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0)
        explicit_bzero(data, size);
}

// A decoded argument: texts are wiped in place (their capacity included); other values
// hold nothing worth wiping.
template <typename T>
void secureWipeValue(T& value) noexcept {
    if constexpr (std::is_base_of_v<std::string, T>) {
        value.resize(value.capacity());
        secureWipe(value.data(), value.size());
        value.clear();
    }
}

} // namespace ka::ipc::detail
