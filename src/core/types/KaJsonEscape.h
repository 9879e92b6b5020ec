#pragma once

// The escapes of a JSON string body, shared by KaJsonValue::escapeString and
// the writer's raw output path so that both always give the same text.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kajson {

// Bytes that cannot stand unescaped in the body of a JSON string: the quote,
// the backslash and the control bytes.
struct EscapeTable {
    bool escape[256] = {};
    constexpr EscapeTable() {
        for (int i = 0; i < 0x20; ++i)
            escape[i] = true;
        escape[static_cast<unsigned char>('"')] = true;
        escape[static_cast<unsigned char>('\\')] = true;
    }
};
inline constexpr EscapeTable escapeTable;

inline bool needsEscape(unsigned char byte) {
    return escapeTable.escape[byte];
}

// The bytes of word that need an escape (a byte below 0x20, a quote or a
// backslash) as a mask of their high bits. Bits above the lowest set one may
// be false (borrows), the lowest one is exact: in memory order it marks the
// first such byte on a little-endian machine.
inline std::uint64_t escapeMask(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    const auto zeroBytes = [](std::uint64_t v) { return (v - ones) & ~v & highBits; };
    const std::uint64_t below20 = (word - ones * 0x20) & ~word & highBits;
    return below20 | zeroBytes(word ^ (ones * '"')) | zeroBytes(word ^ (ones * '\\'));
}

// True when one of the eight bytes of word needs an escape. Lets plain runs
// of string text be scanned and copied eight bytes at a time.
inline bool wordNeedsEscape(std::uint64_t word) {
    return escapeMask(word) != 0;
}

// Index (0 to 7) of the first byte of word in memory that needs an escape,
// or 8 when none does.
inline std::size_t firstEscapeIndex(std::uint64_t word) {
    const std::uint64_t mask = escapeMask(word);
    if (mask == 0)
        return 8;
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    } else {
        unsigned char bytes[8];
        std::memcpy(bytes, &word, sizeof(bytes));
        std::size_t index = 0;
        while (!escapeTable.escape[bytes[index]])
            ++index;
        return index;
    }
}

inline std::uint64_t loadWord(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Index of the first byte from 'from' on that needs an escape, or size when
// none does. Strings are scanned sixteen bytes at a time where the processor
// compares sixteen at once, else eight (see escapeMask).
inline std::uint64_t plainRunEnd(const char* data, std::uint64_t from, std::uint64_t size) {
    std::uint64_t p = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (size - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
        // A byte is at most 0x1F exactly when its unsigned maximum with 0x1F is 0x1F.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
        const __m128i special =
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0)
            return p + static_cast<unsigned>(std::countr_zero(mask));
        p += 16;
    }
#endif
    while (size - p >= 8) {
        const std::size_t plain = firstEscapeIndex(loadWord(data + p));
        p += plain;
        if (plain < 8)
            return p;
    }
    while (p < size && !needsEscape(static_cast<unsigned char>(data[p])))
        ++p;
    return p;
}

// Longest escape of one byte ("\u001F").
inline constexpr std::size_t maxEscapeLength = 6;

// Writes the escape of a byte for which needsEscape is true; returns the end.
inline char* writeEscape(char* out, unsigned char byte) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    char named = 0;
    switch (byte) {
    case '"':
        named = '"';
        break;
    case '\\':
        named = '\\';
        break;
    case 8:
        named = 'b';
        break;
    case 9:
        named = 't';
        break;
    case 10:
        named = 'n';
        break;
    case 12:
        named = 'f';
        break;
    case 13:
        named = 'r';
        break;
    default:
        break;
    }
    *out++ = '\\';
    if (named) {
        *out++ = named;
        return out;
    }
    const char tail[5] = {'u', '0', '0', hexDigits[byte >> 4], hexDigits[byte & 0x0F]};
    std::memcpy(out, tail, sizeof(tail));
    return out + sizeof(tail);
}

} // namespace kajson
