#pragma once

#include <stdexcept>

namespace ka::ipc {

// Asks an open for an object that exists, never made (see detail::ShmObjectAbsent).
struct ExistingOnly {
    // A caller's answer queue that a server opens to answer into: its name comes from a
    // request or a row that any account can write, so it is none of the objects this
    // process chose, whose every line the log says (detail::LogRate::Whose).
    bool callersQueue = false;
};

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
