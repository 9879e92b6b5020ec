#pragma once

#include <stdexcept>

namespace ka::ipc {

// Asks an open for an object that exists, never made (see detail::ShmObjectAbsent).
struct ExistingOnly {};

} // namespace ka::ipc

namespace ka::ipc::detail {

// Thrown by an open that takes only an existing object when the name holds none: a client
// never makes a server's objects, which would then be its own account's under the
// server's names.
class ShmObjectAbsent : public std::runtime_error {
public:
    ShmObjectAbsent() : std::runtime_error("SHM object absent") {}
};

} // namespace ka::ipc::detail
