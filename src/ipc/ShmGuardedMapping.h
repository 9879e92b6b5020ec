#pragma once

#include <cstddef>

namespace ka::ipc::detail {

// Puts the layer's shared mappings under the process's bus-fault guard
// (KaGuardedMappings, KaBusFaultGuard): another account may shrink an object this
// process maps at any moment, and an access to a page the object lost is then met with
// zero pages and a damage mark instead of ending the process.
class ShmGuardedMapping {
public:
    // Guards a mapping just made of the object open on fd, named after it; the first call
    // installs the guard's SIGBUS action. False when no slot of the guard is free.
    static bool guard(void* address, std::size_t size, int fd);
    // Stops guarding the mapping; call it before unmapping.
    static void release(void* address);
};

} // namespace ka::ipc::detail
