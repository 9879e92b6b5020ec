/*
 * Picks one code point for a key, trying the text as UTF-8, then its first byte, and the keysym
 * only when there is no text.
 */
#include "gui/platform/KaX11KeyText.h"

#include "core/types/KaString.h"

#include <stdexcept>
#include <string>

std::optional<int> KaX11KeyText::character(const char* bytes, int length, std::uint64_t keysym) {
    if (bytes != nullptr && length > 0) {
        try {
            const std::wstring wide = KaString(bytes, static_cast<std::size_t>(length)).toStdWString();
            if (!wide.empty())
                return static_cast<int>(wide.front());
        } catch (const std::runtime_error&) {
        }
        // Not UTF-8 (or an unfinished sequence): ISO 8859-1, one byte per character.
        return static_cast<int>(static_cast<unsigned char>(bytes[0]));
    }
    // The code point is the keysym less 0x01000000: 0x01000416 gives 0x416.
    if (keysym >= 0x01000100 && keysym <= 0x0110FFFF)
        return static_cast<int>(keysym - 0x01000000);
    return std::nullopt;
}
