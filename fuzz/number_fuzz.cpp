// Number parsing of KaString against the C library: the integer reader against strtoll
// with automatic base (and a reference reading of the "0b" form, which strtoll lacks),
// the double reading against strtod, both on the trimmed text without underscores; and
// every 64-bit value formatted by KaString::number reads back exactly.

#include "core/types/KaString.h"

#include "support/FuzzCheck.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The reference base-2 reading: sign, "0b", then bits; bounded by the signed range.
bool referenceBinary(const std::string& text, std::size_t digitsAt, bool negative, long long& result) {
    if (digitsAt >= text.size())
        return false;
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    unsigned long long magnitude = 0;
    for (std::size_t i = digitsAt; i < text.size(); ++i) {
        if (text[i] != '0' && text[i] != '1')
            return false;
        const unsigned bit = text[i] == '1' ? 1U : 0U;
        if (magnitude > (limit - bit) / 2)
            return false;
        magnitude = magnitude * 2 + bit;
    }
    result = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
    return true;
}

bool referenceInteger(const std::string& text, long long& result) {
    if (text.empty())
        return false;
    std::size_t at = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-')
        at = 1;
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'b' || text[at + 1] == 'B'))
        return referenceBinary(text, at + 2, negative, result);
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || errno == ERANGE)
        return false;
    result = value;
    return true;
}

bool referenceDouble(const std::string& text, double& result) {
    if (text.empty())
        return false;
    auto viaStrtod = [&text, &result] {
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || errno == ERANGE)
            return false;
        result = value;
        return true;
    };
    if (text.find_first_of(".eE") != std::string::npos && viaStrtod())
        return true;
    long long integer = 0;
    if (referenceInteger(text, integer)) {
        result = static_cast<double>(integer);
        return true;
    }
    return viaStrtod();
}

std::string prepared(const KaString& text) {
    std::string result = text.trimmed();
    std::string kept;
    for (const char c : result) {
        if (c != '_')
            kept += c;
    }
    return kept;
}

// IEEE rounding to float; from half an ulp above the float maximum on, an infinity (the
// plain conversion is undefined there).
float referenceToFloat(double value) {
    constexpr double kOverflow = 0x1.ffffffp127;
    if (value >= kOverflow)
        return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool sameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The C library readers stop at a NUL byte: compare on the text before it.
    const char* bytes = reinterpret_cast<const char*>(data);
    const KaString text(bytes, size == 0 ? 0 : strnlen(bytes, size));

    long long value = 7;
    long long expected = 7;
    const bool read = KaString::parseIntegerString(text, value);
    KALYX_FUZZ_CHECK(read == referenceInteger(text, expected));
    KALYX_FUZZ_CHECK(value == expected);

    const std::string ready = prepared(text);
    bool ok = false;
    const long long viaText = text.toLongLong(&ok);
    expected = 0;
    const bool expectedOk = referenceInteger(ready, expected);
    KALYX_FUZZ_CHECK(ok == expectedOk);
    KALYX_FUZZ_CHECK(viaText == (expectedOk ? expected : 0));
    const int small = text.toInt(&ok);
    const bool fitsInt =
        expectedOk && expected >= std::numeric_limits<int>::min() && expected <= std::numeric_limits<int>::max();
    KALYX_FUZZ_CHECK(ok == fitsInt);
    KALYX_FUZZ_CHECK(small == (fitsInt ? static_cast<int>(expected) : 0));

    double number = 0.5;
    double expectedNumber = 0.5;
    const bool readDouble = text.parseNumericDouble(number);
    KALYX_FUZZ_CHECK(readDouble == referenceDouble(ready, expectedNumber));
    KALYX_FUZZ_CHECK(sameDouble(number, expectedNumber));
    const float single = text.toFloat(&ok);
    KALYX_FUZZ_CHECK(ok == readDouble);
    KALYX_FUZZ_CHECK(sameDouble(single, readDouble ? referenceToFloat(expectedNumber) : 0.0f));

    // Formatting: the first eight bytes as a value, signed and unsigned.
    std::int64_t raw = 0;
    if (size != 0)
        std::memcpy(&raw, data, size < sizeof(raw) ? size : sizeof(raw));
    long long back = 0;
    KALYX_FUZZ_CHECK(KaString::number(static_cast<long long>(raw)).toLongLong(&ok) == raw && ok);
    KALYX_FUZZ_CHECK(KaString::parseIntegerString(KaString::number(static_cast<long long>(raw)), back) && back == raw);
    const auto unsignedRaw = static_cast<unsigned long long>(raw);
    KALYX_FUZZ_CHECK(std::strtoull(KaString::number(unsignedRaw).c_str(), nullptr, 10) == unsignedRaw);
    return 0;
}
