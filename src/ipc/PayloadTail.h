#pragma once

#include <cstddef>

namespace ka::ipc::detail {

// The bytes of a queue element after its last field. Readers that know nothing of them
// ignore them, so a writer may append what only some readers use. Valid only for the
// length of the delivery that hands it out.
struct PayloadTail {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

} // namespace ka::ipc::detail
