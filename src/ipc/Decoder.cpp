/*
 * Reads a payload front to back, checking each request against the bytes left before the position
 * moves.
 */
#include "ipc/Decoder.h"

#include <cstring>

namespace ka::ipc::detail {

Decoder::Decoder(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

bool Decoder::readBytes(void* out, std::size_t size) {
    const unsigned char* bytes = nullptr;
    if (!takeBytes(size, bytes))
        return false;
    if (size != 0)
        std::memcpy(out, bytes, size);
    return true;
}

bool Decoder::takeBytes(std::size_t size, const unsigned char*& out) {
    // position_ never exceeds size_, so this cannot wrap, whereas position_ + size could for a
    // huge length.
    if (size > size_ - position_)
        return false;
    out = data_ + position_;
    position_ += size;
    return true;
}

} // namespace ka::ipc::detail
