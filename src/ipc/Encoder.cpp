/*
 * Appends bytes to a fixed buffer and refuses whole a write larger than the room left.
 */
#include "ipc/Encoder.h"

#include <cstring>

namespace ka::ipc::detail {

Encoder::Encoder(unsigned char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

bool Encoder::writeBytes(const void* data, std::size_t size) {
    // used_ never exceeds capacity_, so the subtraction cannot wrap.
    if (size > capacity_ - used_)
        return false;
    if (size != 0)
        std::memcpy(buffer_ + used_, data, size);
    used_ += size;
    return true;
}

} // namespace ka::ipc::detail
