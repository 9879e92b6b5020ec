#pragma once

#include <cstdint>
#include <optional>

// The character a key types, from the text Xlib gave for it (the input method's
// UTF-8, or XLookupString's bytes) and the keysym.
class KaX11KeyText {
public:
    KaX11KeyText() = delete;

    // The first code point of the bytes, read as UTF-8 or, when they are not valid
    // UTF-8 (XLookupString speaks ISO 8859-1), as ISO 8859-1. Without bytes, a
    // Unicode keysym (0x01000100..0x0110FFFF) gives its code point. Otherwise none.
    static std::optional<int> character(const char* bytes, int length, std::uint64_t keysym);
};
