/*
 * Converts enumeration values to text and back, with plain decimal numbers covering values that
 * have no word.
 */
#include "core/types/KaEnumText.h"

KaString kaEnumName(int value, std::span<const char* const> names) {
    if (value >= 0 && static_cast<std::size_t>(value) < names.size())
        return KaString(names[static_cast<std::size_t>(value)]);
    return KaString::number(value);
}

int kaEnumFromText(const KaString& text, std::span<const KaEnumWord> words, int fallback) {
    const KaString lowered = text.trimmed().toLower();
    for (const KaEnumWord& entry : words) {
        // Only the input is lower-cased, so a table word containing a capital never matches.
        if (lowered == entry.word)
            return entry.value;
    }
    bool ok = false;
    const int number = lowered.toInt(&ok);
    // Checking ok keeps a parsed "0" distinct from a failed parse.
    return ok ? number : fallback;
}
