#pragma once

#include <stdexcept>

namespace ka::ipc::detail {

// Thrown by a layout's look at a whole object (ShmSegment::Prepare) that is of another
// type than its opener's: the segment decides whether another program truly uses the name
// so (the open is refused with this text) or another account wrote the type (damage).
class ShmOtherLayout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ka::ipc::detail
