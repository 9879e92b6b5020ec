#pragma once

#include <string_view>

// The row orders the models sort by. Both are strict weak orders, so a stable
// sort keeps rows with equal keys where they were, in either direction.
namespace ka::views {

// The C locale's single-byte folding: only A to Z change.
inline char foldAsciiByte(char byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A')) : byte;
}

// Case-insensitive order: folded bytes compared as signed 8-bit values (so
// bytes from 0x80 up sort before ASCII), a prefix first when ascending and
// last when descending; keys equal after folding never precede each other.
bool foldedKeyBefore(std::string_view left, std::string_view right, bool descending);

// Case-sensitive order: unsigned bytes, the shorter first; equal keys never
// precede each other.
bool exactKeyBefore(std::string_view left, std::string_view right, bool descending);

} // namespace ka::views
