#pragma once

#include <cstddef>

namespace ka::ipc::detail {

// Bounded writer over a caller-owned payload buffer (normally 4096 bytes on the stack).
class Encoder {
public:
    static constexpr std::size_t kCapacity = 4096;

    explicit Encoder(unsigned char* buffer, std::size_t capacity = kCapacity);

    // Appends the bytes, or fails without writing anything when they do not fit.
    bool writeBytes(const void* data, std::size_t size);

    const unsigned char* data() const { return buffer_; }
    std::size_t used() const { return used_; }
    std::size_t capacity() const { return capacity_; }

private:
    unsigned char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

} // namespace ka::ipc::detail
