/*
 * Builds the text operations of KaString on std::string's byte storage: joining, trimming,
 * splitting, replacing, placeholder filling, searching and conversion to and from wide strings.
 * The public methods mostly settle null, empty and out-of-range arguments, then hand
 * pointer-and-length pairs to the helpers in the unnamed namespace, so zero bytes inside a
 * KaString are kept. Positions and lengths count bytes, not characters; UTF-8 is interpreted only
 * by the wide-string conversions. Most methods return a new text, while replace changes its own
 * object and picks between a compacting pass in place and a rebuild in a second buffer.
 */
#include "core/types/KaString.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <stdexcept>

namespace {

constexpr const char* kBlanks = " \t\n\r";
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;

// Changes only A to Z and does not depend on the locale. Bytes of multi-byte UTF-8 characters pass
// through untouched, so the length of a text never changes and caseless comparison can go byte by
// byte.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both buffers must hold at least length bytes; callers compare sizes first. A length of 0 counts
// as equal.
bool equalBytes(const char* left, const char* right, std::size_t length, Ka::CaseSensitivity cs) {
    if (cs == Ka::CaseSensitive)
        return std::memcmp(left, right, length) == 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (asciiLower(left[i]) != asciiLower(right[i]))
            return false;
    }
    return true;
}

// An empty needle is found in any text, the empty one included, in both case modes. The caseless
// branch tries each start position in turn, so its cost can grow with text size times needle size.
bool containsBytes(const std::string& text, const char* needle, std::size_t length, Ka::CaseSensitivity cs) {
    if (length > text.size())
        return false;
    if (cs == Ka::CaseSensitive)
        return text.find(needle, 0, length) != std::string::npos;
    for (std::size_t pos = 0; pos + length <= text.size(); ++pos) {
        if (equalBytes(text.data() + pos, needle, length, cs))
            return true;
    }
    return false;
}

// Reserves the final size first, so the two appends need no further growth.
KaString concat(const char* left, std::size_t leftLength, const char* right, std::size_t rightLength) {
    KaString result;
    result.reserve(leftLength + rightLength);
    result.append(left, leftLength);
    result.append(right, rightLength);
    return result;
}

// Splits at every occurrence of the separator's bytes; see KaString::split.
KaList<KaString> splitAt(const std::string& text, const char* separator, std::size_t separatorLength) {
    // Empty pieces at the start and in the middle are kept, but one after a final separator is
    // not: "a,,b," gives "a", "" and "b". An empty text gives no pieces. The separator must not be
    // empty, or start would never move forward.
    KaList<KaString> pieces;
    std::size_t start = 0;
    for (std::size_t pos = text.find(separator, 0, separatorLength); pos != std::string::npos;
         pos = text.find(separator, start, separatorLength)) {
        pieces.emplace_back(text.data() + start, pos - start);
        start = pos + separatorLength;
    }
    if (start < text.size())
        pieces.emplace_back(text.data() + start, text.size() - start);
    return pieces;
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the sequence a lead byte opens, or 0 when it can never open one
// (continuation bytes, overlong two-byte leads, leads beyond U+10FFFF).
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF5)
        return 4;
    return 0;
}

// Decodes one complete sequence of the given length; false for an invalid one.
bool decodeUtf8Sequence(const unsigned char* bytes, std::size_t length, std::uint32_t& codePoint) {
    // The length must come from utf8SequenceLength for this lead byte, and that many bytes must be
    // readable. The default case below therefore means four bytes.
    const unsigned char lead = bytes[0];
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i]))
            return false;
    }
    switch (length) {
    case 1:
        codePoint = lead;
        return true;
    case 2:
        codePoint = (std::uint32_t(lead & 0x1F) << 6) | (bytes[1] & 0x3F);
        return true;
    case 3:
        if (lead == 0xE0 && bytes[1] < 0xA0) // overlong
            return false;
        // The lead gives the top 4 bits and each continuation byte 6 more: E2 82 AC becomes 0x2000
        // | 0x80 | 0x2C = 0x20AC.
        codePoint = (std::uint32_t(lead & 0x0F) << 12) | (std::uint32_t(bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
        return true;
    default:
        if (lead == 0xF0 && bytes[1] < 0x90) // overlong
            return false;
        codePoint = (std::uint32_t(lead & 0x07) << 18) | (std::uint32_t(bytes[1] & 0x3F) << 12) |
                    (std::uint32_t(bytes[2] & 0x3F) << 6) | (bytes[3] & 0x3F);
        // The lead F4 can still run past the limit: F4 90 80 80 decodes to 0x110000 and is
        // rejected here.
        return codePoint <= kMaxCodePoint;
    }
}

// Picks the shortest form for the code point, the reverse of decodeUtf8Sequence: 0x20AC is written
// as E2 82 AC. The caller must have ruled out values above kMaxCodePoint, as the four-byte branch
// does not check.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

} // namespace

KaString KaString::operator+(const KaString& other) const {
    return concat(data(), size(), other.data(), other.size());
}

KaString KaString::operator+(const std::string& other) const {
    return concat(data(), size(), other.data(), other.size());
}

// Reuses the buffer of the expiring right operand by inserting this text in front of it; other is
// consumed.
KaString KaString::operator+(std::string&& other) const {
    other.insert(0, *this);
    return KaString(std::move(other));
}

// A null pointer counts as an empty text, here and in the form with the pointer on the left.
KaString KaString::operator+(const char* other) const {
    if (!other)
        return *this;
    return concat(data(), size(), other, std::strlen(other));
}

KaString KaString::operator+(char other) const {
    return concat(data(), size(), &other, 1);
}

KaString operator+(const char* left, const KaString& right) {
    if (!left)
        return right;
    return concat(left, std::strlen(left), right.data(), right.size());
}

KaString operator+(char left, const KaString& right) {
    return concat(&left, 1, right.data(), right.size());
}

KaString operator+(const std::string& left, const KaString& right) {
    return concat(left.data(), left.size(), right.data(), right.size());
}

KaString operator+(std::string&& left, const KaString& right) {
    left.append(right);
    return KaString(std::move(left));
}

// Strips only the four characters of kBlanks; a vertical tab, for example, stays. Once a first
// non-blank is found, a last one must exist too, so the second search needs no check.
KaString KaString::trimmed() const {
    const std::size_t first = find_first_not_of(kBlanks);
    if (first == npos)
        return KaString();
    const std::size_t last = find_last_not_of(kBlanks);
    return KaString(data() + first, last - first + 1);
}

KaString KaString::toLower() const {
    KaString result(*this);
    for (char& c : result)
        c = asciiLower(c);
    return result;
}

KaList<KaString> KaString::split(char separator) const {
    return splitAt(*this, &separator, 1);
}

KaList<KaString> KaString::split(const char* separator) const {
    // An empty separator would match at the same position for ever in splitAt, so it gives an
    // empty list, as null does.
    if (!separator || !*separator)
        return KaList<KaString>();
    return splitAt(*this, separator, std::strlen(separator));
}

void KaString::replace(const KaString& search, const KaString& replacement) {
    if (search.empty())
        return;
    // Both replacement paths read the arguments while working on this text, and the shrinking one
    // overwrites its bytes as it goes. Copies keep the arguments stable, and the nested call
    // cannot enter this branch again.
    if (&search == this || &replacement == this) {
        const KaString searchCopy(search);
        const KaString replacementCopy(replacement);
        replace(searchCopy, replacementCopy);
        return;
    }
    std::size_t pos = find(search);
    if (pos == npos)
        return;
    if (replacement.size() <= search.size()) {
        replaceShrinking_(search, replacement, pos);
        return;
    }
    // Growing: count, then one pass into a buffer of the final size; many replacements
    // in a long text stay linear.
    std::size_t count = 0;
    // Steps over whole matches, just as the loop below does, so the count fits the reserved size.
    // Replacing "-" by "::" in "a-b-c" counts 2 and reserves 5 + 2 * 1 = 7 bytes.
    for (std::size_t at = pos; at != npos; at = find(search, at + search.size()))
        ++count;
    std::string result;
    result.reserve(size() + count * (replacement.size() - search.size()));
    std::size_t start = 0;
    do {
        result.append(data() + start, pos - start);
        result.append(replacement);
        start = pos + search.size();
        pos = find(search, start);
    } while (pos != npos);
    result.append(data() + start, size() - start);
    std::string::swap(result);
}

// Compacts in place: the write position never passes the read position, so every
// search still sees the original bytes, and the text is walked once.
void KaString::replaceShrinking_(const KaString& search, const KaString& replacement, std::size_t pos) {
    char* const bytes = data();
    std::size_t read = 0;
    std::size_t write = 0;
    do {
        // The source and target ranges may overlap, hence memmove. With "--" replaced by "-" in
        // "a--b--c", the first match leaves write at 2 and read at 3, so "b" moves one byte to the
        // left; the text ends as "a-b-c".
        if (write != read)
            std::memmove(bytes + write, bytes + read, pos - read);
        write += pos - read;
        std::memcpy(bytes + write, replacement.data(), replacement.size());
        write += replacement.size();
        read = pos + search.size();
        pos = find(search, read);
    } while (pos != npos);
    if (write != read)
        std::memmove(bytes + write, bytes + read, size() - read);
    // The size is cut only at the end, because find and the tail length above rely on the original
    // size.
    resize(write + (size() - read));
}

// Fills the placeholder that comes first in the text, not the one with the lowest number: "%2 %1"
// with "a" gives "a %1". A percent sign without a digit after it is skipped, and a text without
// placeholders comes back unchanged.
KaString KaString::arg(const KaString& argument) const {
    KaString result(*this);
    for (std::size_t percent = find('%'); percent != npos; percent = find('%', percent + 1)) {
        if (percent + 1 >= size() || !isDigit((*this)[percent + 1]))
            continue;
        std::size_t end = percent + 1;
        while (end < size() && isDigit((*this)[end]))
            ++end;
        // Every occurrence of the token's bytes is filled, also where it begins a longer placeholder.
        result.replace(KaString(data() + percent, end - percent), argument);
        break;
    }
    return result;
}

// Clamps instead of throwing: a position outside the text gives an empty result, and a negative or
// too large length means the rest. For "abcdef", mid(4, 10) gives "ef".
KaString KaString::mid(int position, int length) const {
    if (position < 0 || static_cast<std::size_t>(position) >= size())
        return KaString();
    const std::size_t rest = size() - static_cast<std::size_t>(position);
    if (length < 0 || static_cast<std::size_t>(length) > rest)
        return KaString(data() + position, rest);
    return KaString(data() + position, static_cast<std::size_t>(length));
}

// Unlike mid, this throws std::out_of_range when the position lies past the size; a position equal
// to the size gives an empty text.
KaString KaString::substr(std::uint64_t position, std::uint64_t length) const {
    return KaString(std::string::substr(position, length));
}

bool KaString::contains(const char* text, Ka::CaseSensitivity cs) const {
    if (!text)
        return true;
    return containsBytes(*this, text, std::strlen(text), cs);
}

bool KaString::contains(const std::string& text, Ka::CaseSensitivity cs) const {
    return containsBytes(*this, text.data(), text.size(), cs);
}

bool KaString::startsWith(const KaString& prefix, Ka::CaseSensitivity cs) const {
    return prefix.size() <= size() && equalBytes(data(), prefix.data(), prefix.size(), cs);
}

bool KaString::endsWith(const KaString& suffix, Ka::CaseSensitivity cs) const {
    // The size test must come first: it keeps the subtraction from wrapping and the comparison
    // inside the buffer.
    return suffix.size() <= size() && equalBytes(data() + size() - suffix.size(), suffix.data(), suffix.size(), cs);
}

std::wstring KaString::toStdWString() const {
    std::wstring result;
    result.reserve(size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data());
    std::size_t pos = 0;
    while (pos < size()) {
        const std::size_t length = utf8SequenceLength(bytes[pos]);
        if (length == 0)
            throw std::runtime_error("Failed to convert string to wstring");
        // This test has to precede decoding, which reads length bytes without knowing where the
        // text ends.
        if (size() - pos < length)
            break; // An unfinished sequence at the very end is left out, not an error.
        std::uint32_t codePoint = 0;
        if (!decodeUtf8Sequence(bytes + pos, length, codePoint))
            throw std::runtime_error("Failed to convert string to wstring");
        // Each code point becomes one wide character with no surrogate pairs, which relies on a
        // 32-bit wchar_t, as on Linux.
        result.push_back(static_cast<wchar_t>(codePoint));
        pos += length;
    }
    return result;
}

KaString KaString::fromWString(const std::wstring& text) {
    KaString result;
    result.reserve(text.size());
    for (const wchar_t c : text) {
        const auto codePoint = static_cast<std::uint32_t>(c);
        // One value out of range discards the whole result, so the caller gets an empty text, the
        // same as for empty input. A negative wchar_t turns into a huge unsigned value and is
        // caught here too.
        if (codePoint > kMaxCodePoint)
            return KaString();
        appendUtf8(result, codePoint);
    }
    return result;
}

KaString KaDemangleClassName(const char* encodedName) {
    if (!encodedName)
        return KaString();
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so it must be released with free, not delete;
    // the owner does that on each way out. A name that cannot be demangled is returned as it was
    // given.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(encodedName, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled)
        return KaString(demangled.get());
    return KaString(encodedName);
}
