/*
 * Reads an IPv4 address or CIDR block by hand and rewrites it as a network address with its
 * prefix. normalizeRange_ trims the text and splits it at the first slash, parseIpv4_ packs the
 * octets into 32 bits, and maskFor_ supplies the mask that clears the host bits. A refusal returns
 * early with valid still false, so a text that is neither empty nor valid is malformed.
 */
#include "console/VpnRangeRuleSupport.h"

#include <cstdint>
#include <cstdio>

namespace {

// Four dot-separated decimal octets, each non-empty and at most 255 (leading zeros
// allowed); anything else, blanks included, is refused.
bool parseIpv4_(const KaString& text, std::uint32_t& address) {
    address = 0;
    std::size_t position = 0;
    for (int octet = 0; octet < 4; ++octet) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            // Tested after each digit, so the value never passes 2559 and a long run of digits
            // cannot wrap it.
            if (value > 255)
                return false;
            ++position;
            ++digits;
        }
        if (digits == 0)
            return false;
        address = (address << 8) | value;
        if (octet < 3) {
            if (position >= text.size() || text[position] != '.')
                return false;
            ++position;
        }
    }
    // Text left over after the fourth octet, as in 10.0.0.1.5, refuses the whole address.
    return position == text.size();
}

std::uint32_t maskFor_(int prefix) {
    // Handled apart because shifting a 32-bit value by 32 is undefined; a prefix of 24 shifts by 8
    // and gives 0xFFFFFF00.
    if (prefix <= 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

} // namespace

NormalizedRange VpnRangeRuleSupport::normalizeRange_(const KaString& text) {
    NormalizedRange result;
    result.text = text.trimmed();
    result.empty = result.text.empty();
    if (result.empty)
        return result;

    KaString addressPart = result.text;
    int prefix = 32;
    const std::size_t slash = result.text.find('/');
    if (slash != KaString::npos) {
        addressPart = KaString(result.text.substr(0, slash)).trimmed();
        const KaString prefixPart = KaString(result.text.substr(slash + 1)).trimmed();
        // A half-typed prefix is an ordinary state of the cell: toLongLong given the flag
        // reports a failure to it alone, where toInt would log every keystroke.
        bool ok = false;
        const long long number = prefixPart.toLongLong(&ok);
        if (!ok || number < 0 || number > 32)
            return result;
        prefix = static_cast<int>(number);
    }
    addressPart = addressPart.trimmed();
    std::uint32_t address = 0;
    if (addressPart.empty() || !parseIpv4_(addressPart, address))
        return result;

    address &= maskFor_(prefix);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u/%d", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu, prefix);
    result.normalized = KaString(buffer);
    result.valid = true;
    return result;
}
