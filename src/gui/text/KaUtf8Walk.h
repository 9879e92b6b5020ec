#pragma once

#include <cstdint>

// Character steps over UTF-8 bytes for carets and insertion points. A character starts
// at every byte whose two top bits are not 10. A walk over continuation bytes stops
// after three of them, back or forward: a byte with no character start in reach counts
// as a character of its own, so malformed text (a megabyte of 0x80) costs O(1) a step.
// ByteAt is any callable (std::uint64_t position) -> char.
namespace ka::text {

inline constexpr int kMaxContinuationWalk = 3;

inline bool isUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// The start of the character before the position (0 stays 0).
template <typename ByteAt>
std::uint64_t previousCharacterStart(ByteAt byteAt, std::uint64_t position, std::uint64_t size) {
    if (position > size)
        position = size;
    if (position == 0)
        return 0;
    std::uint64_t at = position - 1;
    for (int steps = 0; steps < kMaxContinuationWalk && at > 0 && isUtf8Continuation(byteAt(at)); ++steps)
        --at;
    return isUtf8Continuation(byteAt(at)) ? position - 1 : at;
}

// The start of the character after the one at the position (the size stays the size).
template <typename ByteAt>
std::uint64_t nextCharacterStart(ByteAt byteAt, std::uint64_t position, std::uint64_t size) {
    if (position >= size)
        return size;
    std::uint64_t at = position + 1;
    for (int steps = 0; steps < kMaxContinuationWalk && at < size && isUtf8Continuation(byteAt(at)); ++steps)
        ++at;
    return at;
}

// The position moved back to the start of the character holding it; a position with no
// start in reach stays where it is.
template <typename ByteAt>
std::uint64_t characterStartAtOrBefore(ByteAt byteAt, std::uint64_t position, std::uint64_t size) {
    if (position >= size)
        return size;
    std::uint64_t at = position;
    for (int steps = 0; steps < kMaxContinuationWalk && at > 0 && isUtf8Continuation(byteAt(at)); ++steps)
        --at;
    return isUtf8Continuation(byteAt(at)) ? position : at;
}

} // namespace ka::text
