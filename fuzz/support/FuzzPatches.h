#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Writes fuzz input into a shared object as patches: each is a 32-bit offset (wrapped to
// the object's size), a count byte and that many bytes. Bytes of [lockStart, lockEnd)
// are never written, so a damaged object cannot wedge the process-shared lock the peers
// need (a stall there is a trusted peer's failure, not the reader's).
inline void fuzzPatchOutsideLock(unsigned char* object, std::size_t size, std::size_t lockStart, std::size_t lockEnd,
                                 const std::uint8_t* data, std::size_t length) {
    std::size_t at = 0;
    while (at + 5 <= length) {
        std::uint32_t offset = 0;
        std::memcpy(&offset, data + at, sizeof(offset));
        std::size_t count = data[at + 4];
        at += 5;
        count = count < length - at ? count : length - at;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t target = (offset + i) % size;
            if (target < lockStart || target >= lockEnd)
                object[target] = data[at + i];
        }
        at += count;
    }
}
