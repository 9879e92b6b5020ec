#pragma once

#include <cstddef>

namespace ka::ipc::detail {

// Bounded reader over a private copy of one payload.
class Decoder {
public:
    Decoder(const unsigned char* data, std::size_t size);

    // Copies the next bytes out, or fails without moving when fewer remain.
    bool readBytes(void* out, std::size_t size);
    // Hands out the next bytes in place, or fails without moving when fewer remain.
    bool takeBytes(std::size_t size, const unsigned char*& out);

    std::size_t position() const { return position_; }
    std::size_t size() const { return size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace ka::ipc::detail
