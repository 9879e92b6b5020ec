#pragma once

#include <cstddef>
#include <string>

// Decodes one character of UTF-8 for drawing and measuring. A malformed sequence
// (a lone continuation byte, an overlong form, an encoded surrogate, a code point
// beyond U+10FFFF or a sequence cut short) becomes one U+FFFD covering the longest
// start of a valid sequence, at least one byte, so every bad sequence shows once and
// the next character is never swallowed.
namespace ka::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t character = kReplacement;
    std::size_t length = 1;
};

inline Decoded decode(const char* text, std::size_t size) {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t needed = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF above
    } else {
        return {};
    }
    std::size_t at = 1;
    for (; at <= needed; ++at) {
        if (at >= size)
            return {kReplacement, at};
        const unsigned char next = byte(at);
        if (next < low || next > high)
            return {kReplacement, at};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3Fu);
    }
    return {value, at};
}

// The end of the character starting at the position (the size stays the size).
inline std::size_t nextBoundary(const char* text, std::size_t size, std::size_t position) {
    return position >= size ? size : position + decode(text + position, size - position).length;
}

// Appends one code point as UTF-8 (the caller passes a valid code point).
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace ka::utf8
