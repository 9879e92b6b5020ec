#include "core/types/KaDebugMessage.h"
#include "core/types/KaString.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text the number readers work on: trimmed, every "_" removed. Refers to the
// text itself when there is nothing to remove, so the common case copies nothing.
const std::string& numberText(const std::string& text, std::string& storage) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    // No early exit: number texts are short, and the compiler vectorises this form.
    bool hasUnderscore = false;
    for (std::size_t i = first; i < last; ++i)
        hasUnderscore |= text[i] == '_';
    if (first == 0 && last == text.size() && !hasUnderscore)
        return text;
    storage.clear();
    storage.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        if (text[i] != '_')
            storage.push_back(text[i]);
    }
    return storage;
}

// Restores errno on scope exit so the C library conversions leave no trace for the caller.
class ErrnoGuard {
public:
    ErrnoGuard() : saved_(errno) { errno = 0; }
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int saved_;
};

// Digits after "0b": most significant bit first, stopping before the value leaves the signed 64-bit range.
bool parseBinary(const std::string& text, std::size_t start, bool negative, long long& result) {
    if (start >= text.size())
        return false;
    const unsigned long long limit = negative ? (1ULL << 63) : static_cast<unsigned long long>(LLONG_MAX);
    unsigned long long magnitude = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '0' && c != '1')
            return false;
        const unsigned long long bit = static_cast<unsigned long long>(c - '0');
        if (magnitude > (limit - bit) / 2)
            return false;
        magnitude = magnitude * 2 + bit;
    }
    result = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return true;
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Plain decimal floating texts through std::from_chars, which reads the same prefix as
// strtod for them. Only a normal result is taken: both readers round correctly, so it
// is the value strtod gives, and strtod reports no range error for it. Everything else
// (signs with blanks, hexadecimal, infinities, zero, overflow, underflow) is left to strtod.
bool parseDecimalDoubleFast(const std::string& text, double& result) {
    const char* begin = text.data();
    const char* const end = begin + text.size();
    const char* digits = begin;
    if (begin != end && *begin == '+')
        digits = ++begin;
    else if (begin != end && *begin == '-')
        digits = begin + 1;
    if (digits == end || !(isDecimalDigit(*digits) || *digits == '.'))
        return false;
    if (*digits == '0' && digits + 1 != end && (digits[1] == 'x' || digits[1] == 'X'))
        return false;
    double value = 0.0;
    const auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || next == begin || !std::isnormal(value))
        return false;
    result = value;
    return true;
}

// A decimal digit run that starts with 1 to 9: the digits strtoll reads, and its range.
// Nineteen digits always fit the unsigned 64-bit accumulator; a twentieth means out of range.
bool parseDecimal(const std::string& text, std::size_t pos, bool negative, long long& result) {
    constexpr std::size_t kMaxDigits = 19;
    const std::size_t stop = std::min(text.size(), pos + kMaxDigits);
    unsigned long long magnitude = 0;
    for (; pos < stop && isDecimalDigit(text[pos]); ++pos)
        magnitude = magnitude * 10 + static_cast<unsigned long long>(text[pos] - '0');
    if (pos < text.size() && isDecimalDigit(text[pos]))
        return false;
    const unsigned long long limit = negative ? (1ULL << 63) : static_cast<unsigned long long>(LLONG_MAX);
    if (magnitude > limit)
        return false;
    result = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return true;
}

bool parseDouble(const std::string& text, double& result) {
    if (parseDecimalDoubleFast(text, result))
        return true;
    const ErrnoGuard guard;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
        return false;
    result = value;
    return true;
}

// Decimal forms first, then the integer forms, then what only the double reader knows (infinities, NaN).
bool parseNumber(const std::string& text, double& result) {
    if (text.empty())
        return false;
    const bool looksDecimal =
        std::any_of(text.begin(), text.end(), [](char c) { return c == '.' || c == 'e' || c == 'E'; });
    if (looksDecimal && parseDouble(text, result))
        return true;
    long long integer = 0;
    if (KaString::parseIntegerString(text, integer)) {
        result = static_cast<double>(integer);
        return true;
    }
    // The double reader already failed on this very text above.
    if (looksDecimal)
        return false;
    return parseDouble(text, result);
}

// Rounds to float as IEEE 754 does; from half an ulp above the float maximum the result is an infinity.
float roundToFloat(double value) {
    constexpr double kOverflow = 0x1.ffffffp127;
    if (value >= kOverflow)
        return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

int validBase(int base) {
    return (base < 2 || base > 36) ? 10 : base;
}

constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Writes the digits of the magnitude backwards, ending at `end`; returns the first digit.
template <typename U>
char* writeDigits(U magnitude, int base, char* end) {
    char* first = end;
    if (base == 10) {
        // Two digits per (constant) division.
        while (magnitude >= 100) {
            const auto pair = static_cast<std::size_t>(magnitude % 100) * 2;
            magnitude /= 100;
            first -= 2;
            std::memcpy(first, kDigitPairs + pair, 2);
        }
        if (magnitude >= 10) {
            first -= 2;
            std::memcpy(first, kDigitPairs + static_cast<std::size_t>(magnitude) * 2, 2);
        } else {
            *--first = kDigits[magnitude];
        }
        return first;
    }
    const U unsignedBase = static_cast<U>(base);
    do {
        *--first = kDigits[magnitude % unsignedBase];
        magnitude /= unsignedBase;
    } while (magnitude != 0);
    return first;
}

} // namespace

bool KaString::parseIntegerString(const std::string& text, long long& result) {
    if (text.empty())
        return false;
    std::size_t pos = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        if (text.size() == 1)
            return false;
        negative = text[0] == '-';
        pos = 1;
    }
    if (text.size() - pos >= 2 && text[pos] == '0' && (text[pos + 1] == 'b' || text[pos + 1] == 'B'))
        return parseBinary(text, pos + 2, negative, result);

    // Plain decimal: the same digits, prefix and range as strtoll, without its overhead.
    if (text[pos] >= '1' && text[pos] <= '9')
        return parseDecimal(text, pos, negative, result);

    const ErrnoGuard guard;
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 0);
    if (end == begin || errno == ERANGE)
        return false;
    result = value;
    return true;
}

int KaString::toInt(bool* ok) const {
    std::string storage;
    long long value = 0;
    if (parseIntegerString(numberText(*this, storage), value) && value >= INT_MIN && value <= INT_MAX) {
        if (ok)
            *ok = true;
        return static_cast<int>(value);
    }
    if (ok)
        *ok = false;
    KA_LOG_ERROR("ka.core.types.kastring") << "Invalid int conversion in KaString: " << toStdString();
    return 0;
}

long long KaString::toLongLong(bool* ok) const {
    std::string storage;
    long long value = 0;
    if (parseIntegerString(numberText(*this, storage), value)) {
        if (ok)
            *ok = true;
        return value;
    }
    // A caller that asks for the flag handles the failure itself.
    if (ok) {
        *ok = false;
    } else {
        KA_LOG_ERROR("ka.core.types.kastring") << "Invalid long long conversion in KaString: " << toStdString();
    }
    return 0;
}

float KaString::toFloat(bool* ok) const {
    std::string storage;
    double value = 0.0;
    if (parseNumber(numberText(*this, storage), value)) {
        if (ok)
            *ok = true;
        return roundToFloat(value);
    }
    if (ok)
        *ok = false;
    KA_LOG_ERROR("ka.core.types.kastring") << "Invalid float conversion in KaString: " << toStdString();
    return 0.0f;
}

bool KaString::parseNumericDouble(double& result) const {
    std::string storage;
    return parseNumber(numberText(*this, storage), result);
}

template <typename T>
KaString KaString::numberSignedImpl_(T value, int base) {
    using Unsigned = std::make_unsigned_t<T>;
    // Negating in the unsigned type keeps the smallest value exact.
    const Unsigned magnitude = value < 0 ? Unsigned(0) - static_cast<Unsigned>(value) : static_cast<Unsigned>(value);
    char buffer[std::numeric_limits<Unsigned>::digits + 1];
    char* const end = buffer + sizeof(buffer);
    char* first = writeDigits(magnitude, validBase(base), end);
    if (value < 0)
        *--first = '-';
    return KaString(first, static_cast<std::size_t>(end - first));
}

template <typename T>
KaString KaString::numberUnsignedImpl_(T value, int base) {
    char buffer[std::numeric_limits<T>::digits];
    char* const end = buffer + sizeof(buffer);
    char* first = writeDigits(value, validBase(base), end);
    return KaString(first, static_cast<std::size_t>(end - first));
}

KaString KaString::number(int value, int base) {
    return numberSignedImpl_(value, base);
}
KaString KaString::number(long value, int base) {
    return numberSignedImpl_(value, base);
}
KaString KaString::number(long long value, int base) {
    return numberSignedImpl_(value, base);
}
KaString KaString::number(unsigned int value, int base) {
    return numberUnsignedImpl_(value, base);
}
KaString KaString::number(unsigned long value, int base) {
    return numberUnsignedImpl_(value, base);
}
KaString KaString::number(unsigned long long value, int base) {
    return numberUnsignedImpl_(value, base);
}
