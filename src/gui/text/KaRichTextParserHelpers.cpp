/*
 * Turns pieces of HTML and CSS text into plain values: attribute values, text formats, colours,
 * numbers and decoded text. Style text enters at parseInlineStyle, which cuts it into declarations
 * and hands their values to parseCssColor and parseInt; parseCssColor uses parseInt again for its
 * rgb channels. Entity decoding runs apart from this, with decodeHtmlEntities finding each
 * reference and decodeEntity choosing its replacement. No function keeps mutable state between
 * calls, so they can be called in any order. The parsers that fill an output argument leave it
 * alone on failure, except the internal readCode, which may leave a partial value behind.
 */
#include "gui/text/KaRichTextParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

struct NamedColour {
    const char* name;
    KaColor colour;
};

// Names must be lower case, because parseCssColor lower-cases its input before comparing. The
// count in the type must match the rows: a larger one would leave entries with a null name for
// that search to compare against.
constexpr std::array<NamedColour, 19> kNamedColours{{
    {"black", {0, 0, 0}},       {"white", {255, 255, 255}}, {"red", {255, 0, 0}},        {"green", {0, 128, 0}},
    {"blue", {0, 0, 255}},      {"gray", {128, 128, 128}},  {"grey", {128, 128, 128}},   {"yellow", {255, 255, 0}},
    {"orange", {255, 165, 0}},  {"purple", {128, 0, 128}},  {"cyan", {0, 255, 255}},     {"aqua", {0, 255, 255}},
    {"magenta", {255, 0, 255}}, {"fuchsia", {255, 0, 255}}, {"navy", {0, 0, 128}},       {"teal", {0, 128, 128}},
    {"maroon", {128, 0, 0}},    {"olive", {128, 128, 0}},   {"silver", {192, 192, 192}},
}};

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns -1 for a byte that is no hex digit, so callers must test the sign before using the
// result. readCode uses it for decimal digits too.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads digits of the base from text[from..]; false for no digits, another byte or a
// value past 2^31 (what would not fit is unreadable, not wrapped).
bool readCode(const KaString& text, std::size_t from, int base, std::int64_t& value) {
    if (from >= text.size())
        return false;
    value = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        // The base test is what rejects letters in a decimal reference: "a" gives 10, which is not
        // below base 10.
        const int digit = hexValue(text[i]);
        if (digit < 0 || digit >= base)
            return false;
        // Checking the range after every digit keeps value small enough that the next
        // multiplication cannot overflow 64 bits, however many digits follow. For "41" in base 16
        // the value goes 4, then 4 * 16 + 1 = 65.
        value = value * base + digit;
        if (value > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    return true;
}

// The replacement of one entity name, or false to copy the reference unchanged.
bool decodeEntity(const KaString& name, KaString& out) {
    // Matching is case-sensitive, so "&LT;" is copied unchanged. A non-breaking space becomes an
    // ordinary one, which keeps the output of this table to one ASCII byte per name.
    static const std::array<std::pair<const char*, char>, 6> kNamed{
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}}};
    for (const auto& [entity, replacement] : kNamed) {
        if (name == entity) {
            out += replacement;
            return true;
        }
    }
    // An unknown name such as "copy" ends here, and the caller then copies the whole reference.
    if (name.empty() || name[0] != '#')
        return false;
    // "#x41" has its digits from index 2 and "#65" from index 1; both decode to "A".
    const bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
    const std::size_t digits = hex ? 2 : 1;
    if (name.size() <= digits)
        return false; // "&#;" and "&#x;" stay as written
    std::int64_t code = 0;
    // A NUL byte in text would cut it short wherever it is handed on as a C string.
    if (readCode(name, digits, hex ? 16 : 10, code) && code > 0 && code < 128)
        out += static_cast<char>(code);
    else
        out += '?';
    // A numeric reference with something after its prefix always counts as decoded, even when it
    // came out as "?". So "&#300;" and "&#0;" each become a question mark and are not copied.
    return true;
}

} // namespace

bool KaRichTextParser::isSpace(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

// Changes ASCII letters only and keeps the length, so multi-byte UTF-8 sequences pass through
// intact and offsets in the result match those in the input.
KaString KaRichTextParser::toLower(const KaString& text) {
    KaString out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

KaString KaRichTextParser::trim(const KaString& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isSpace(text[first]))
        ++first;
    // The test against first comes before the read of last - 1, so text that is empty or all white
    // space ends with both indices equal and gives an empty string.
    while (last > first && isSpace(text[last - 1]))
        --last;
    return KaString(text.data() + first, last - first);
}

bool KaRichTextParser::parseInt(const KaString& text, std::int32_t& value) {
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // At least one digit must follow the sign; "", "-" and "px" all fail here.
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return false;
    std::int64_t magnitude = 0;
    // The negative range reaches one further than the positive, so "-2147483648" is accepted while
    // "2147483648" is not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // The magnitude is tested after each digit, so a long run of digits is refused before the
        // 64-bit value can overflow. "12px" stops at "p" and gives 12.
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

KaString KaRichTextParser::extractAttribute(const KaString& attributes, const KaString& name) {
    // A case-insensitive substring search for "name=", without lower-casing a copy.
    if (attributes.size() <= name.size())
        return {};
    // Only the name is lower-cased as a whole; the attribute text is folded byte by byte during
    // the comparison, so the returned value keeps its case.
    KaString needle = toLower(name);
    needle += '=';
    std::size_t found = KaString::npos;
    // The first match wins, and the bound keeps at + matched inside the text. A full match needs
    // the "=" directly after the name.
    for (std::size_t at = 0; at + needle.size() <= attributes.size() && found == KaString::npos; ++at) {
        std::size_t matched = 0;
        while (matched < needle.size() && asciiLower(attributes[at + matched]) == needle[matched])
            ++matched;
        if (matched == needle.size())
            found = at;
    }
    if (found == KaString::npos)
        return {};
    const std::size_t start = found + needle.size();
    // The text may end right after the "="; without this test the next line would read past the
    // end.
    if (start >= attributes.size())
        return {};
    const char first = attributes[start];
    // A quoted value runs to the next quote of the same kind, so it may hold spaces and the other
    // quote. For HREF='a b' the name matches at 0, start is 5, close is 9, and the 3 bytes from
    // index 6 are returned. A quote that is never closed gives an empty value.
    if (first == '"' || first == '\'') {
        const std::size_t close = attributes.find(first, start + 1);
        if (close == KaString::npos)
            return {};
        return KaString(attributes.data() + start + 1, close - start - 1);
    }
    // An unquoted value ends at white space or ">" or, failing those, at the end of the text.
    std::size_t end = start;
    while (end < attributes.size()) {
        const char c = attributes[end];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>')
            break;
        ++end;
    }
    return KaString(attributes.data() + start, end - start);
}

bool KaRichTextParser::parseCssColor(const KaString& text, KaColor& color) {
    const KaString value = trim(toLower(text));
    if (value.empty())
        return false;
    if (value[0] == '#') {
        // Counting the "#", only the six-digit and three-digit forms pass, which also keeps the
        // loop below within the six slots of digits.
        if (value.size() != 7 && value.size() != 4)
            return false;
        int digits[6] = {};
        for (std::size_t i = 1; i < value.size(); ++i) {
            digits[i - 1] = hexValue(value[i]);
            if (digits[i - 1] < 0)
                return false;
        }
        // In the short form each digit stands for itself doubled, and d * 16 + d is d * 17: "#f80"
        // gives 255, 136, 0.
        if (value.size() == 7)
            color = KaColor{digits[0] * 16 + digits[1], digits[2] * 16 + digits[3], digits[4] * 16 + digits[5]};
        else
            color = KaColor{digits[0] * 17, digits[1] * 17, digits[2] * 17};
        return true;
    }
    if (value.size() >= 5 && value.compare(0, 4, "rgb(") == 0 && value.back() == ')') {
        // Drops the four bytes of "rgb(" and the closing bracket, five in all. "rgb()" leaves an
        // empty string, which makes one part and fails the count below.
        const KaString inside = value.substr(4, value.size() - 5);
        KaList<KaString> parts;
        std::size_t from = 0;
        // Splitting stops at the third part, so whatever follows a third comma is ignored and the
        // list stays short for any input.
        while (true) {
            const std::size_t comma = inside.find(',', from);
            parts.append(KaString(inside.data() + from, (comma == KaString::npos ? inside.size() : comma) - from));
            if (comma == KaString::npos || parts.size() >= 3)
                break;
            from = comma + 1;
        }
        if (parts.size() < 3)
            return false;
        // Channels are gathered first and the colour is written only once all three are read, so a
        // bad third channel leaves it untouched. "rgb(300, -5, 10)" gives 255, 0, 10.
        int channels[3] = {};
        for (int i = 0; i < 3; ++i) {
            std::int32_t channel = 0;
            if (!parseInt(trim(parts[static_cast<std::size_t>(i)]), channel))
                return false;
            channels[i] = channel < 0 ? 0 : (channel > 255 ? 255 : channel);
        }
        color = KaColor{channels[0], channels[1], channels[2]};
        return true;
    }
    for (const NamedColour& named : kNamedColours) {
        if (value == named.name) {
            color = named.colour;
            return true;
        }
    }
    return false;
}

KaString KaRichTextParser::decodeHtmlEntities(const KaString& text) {
    // Only this far after the "&" is a ";" looked for, so a stray "&" costs O(1).
    constexpr std::size_t kMaxReach = 16;
    // Text without "&" needs no decoding and skips the byte loop.
    if (text.find('&') == KaString::npos)
        return text;
    KaString out;
    // One allocation is enough, as a decoded reference shrinks to one byte and everything else is
    // copied at its own length.
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c != '&') {
            out += c;
            ++at;
            continue;
        }
        // The reach is cut at the end of the text, so an "&" in the last position searches zero
        // bytes and is kept as a literal.
        const std::size_t reach = std::min(text.size() - at - 1, kMaxReach);
        const void* semicolon = std::memchr(text.data() + at + 1, ';', reach);
        if (!semicolon) {
            out += '&';
            ++at;
            continue;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(semicolon) - text.data());
        const KaString name(text.data() + at + 1, end - at - 1);
        if (!decodeEntity(name, out))
            out.append(text, at, end - at + 1);
        // Moving past the semicolon means decoded output is never read again: "&amp;lt;" becomes
        // "&lt;" and not "<".
        at = end + 1;
    }
    return out;
}

// Takes the format by value and returns it changed, so properties the style does not mention keep
// what the caller passed in. Declarations are applied in order, and a later one can override an
// earlier one.
KaRichTextParser::TextFormat KaRichTextParser::parseInlineStyle(const KaString& style, TextFormat format) {
    static const std::array<std::pair<const char*, std::int32_t>, 7> kSizeKeywords{{{"xx-small", 7},
                                                                                    {"x-small", 8},
                                                                                    {"small", 10},
                                                                                    {"medium", 12},
                                                                                    {"large", 14},
                                                                                    {"x-large", 18},
                                                                                    {"xx-large", 24}}};
    std::size_t from = 0;
    // The last declaration sets from to size + 1, which ends the loop. An empty style makes one
    // pass with an empty declaration.
    while (from <= style.size()) {
        const std::size_t semicolon = style.find(';', from);
        const std::size_t end = semicolon == KaString::npos ? style.size() : semicolon;
        const KaString declaration = trim(KaString(style.data() + from, end - from));
        // Must come before the continue below, or a declaration without a colon would be read
        // again forever.
        from = end + 1;
        // Only the first colon splits, so a value may contain further ones.
        const std::size_t colon = declaration.find(':');
        if (declaration.empty() || colon == KaString::npos)
            continue;
        const KaString property = toLower(trim(declaration.substr(0, colon)));
        const KaString value = trim(declaration.substr(colon + 1));
        const KaString lower = toLower(value);
        if (property == "color") {
            // Parsed into a local so that the flag and the colour change together, and only for a
            // readable value.
            KaColor colour{0, 0, 0};
            if (parseCssColor(value, colour)) {
                format.hasColor = true;
                format.color = colour;
            }
        } else if (property == "background-color" || property == "background") {
            KaColor colour{255, 255, 255};
            if (parseCssColor(value, colour)) {
                format.hasBackground = true;
                format.background = colour;
            }
        } else if (property == "font-weight") {
            std::int32_t weight = 0;
            // The word is tried before the number, so "bolder" counts as bold too. Of the numbers,
            // 700 turns bold on and 400 turns it off.
            if (lower.contains("bold"))
                format.bold = true;
            else if (parseInt(value, weight))
                format.bold = weight >= 600;
        } else if (property == "font-style") {
            format.italic = lower.contains("italic");
        } else if (property == "text-decoration" || property == "text-decoration-line") {
            format.underline = lower.contains("underline");
            if (lower.contains("line-through"))
                format.strikeOut = true;
        } else if (property == "font-size") {
            std::int32_t size = 0;
            // "14pt" gives 14; the unit is not looked at. A value that is no positive number is
            // tried as a keyword, and an unknown keyword leaves the size alone.
            if (parseInt(value, size) && size > 0) {
                format.pointSize = size;
            } else {
                for (const auto& [keyword, points] : kSizeKeywords) {
                    if (lower == keyword)
                        format.pointSize = points;
                }
            }
        } else if (property == "font-family") {
            // Only the first family of a list is kept: "Open Sans", serif gives the quoted name,
            // and its 11 bytes lose their quotes to leave Open Sans.
            const std::size_t comma = value.find(',');
            KaString family = trim(comma == KaString::npos ? value : value.substr(0, comma));
            if (family.size() >= 2 && (family[0] == '"' || family[0] == '\''))
                family = family.substr(1, family.size() - 2);
            if (!family.empty())
                format.fontFamily = family;
        }
    }
    return format;
}

bool KaRichTextParser::isUsableFontFamily(const KaString& family) {
    constexpr std::size_t kMaxFamilyBytes = 64;
    if (family.empty() || family.size() > kMaxFamilyBytes)
        return false;
    // Bytes of multi-byte UTF-8 characters fail whether char is signed or not: they are either
    // negative, so below 0x20, or above 0x7f.
    return std::all_of(family.begin(), family.end(),
                       [](char c) { return c >= 0x20 && c < 0x7f && c != '-' && c != '*' && c != '?'; });
}

std::int32_t KaRichTextParser::usablePointSize(std::int32_t pointSize) {
    constexpr std::int32_t kMaxPointSize = 256;
    // Only the upper end is limited. Zero and negative sizes pass through, since they mean the
    // editor's own font size.
    return std::min(pointSize, kMaxPointSize);
}
