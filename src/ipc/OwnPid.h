#pragma once

#include <cstdint>

namespace ka::ipc::detail {

// This process's id for the layer's hot paths (every publish records it), which the C
// library asks the kernel for at each call: read once, and again in a child of fork().
class OwnPid {
public:
    static std::uint32_t get();
};

} // namespace ka::ipc::detail
