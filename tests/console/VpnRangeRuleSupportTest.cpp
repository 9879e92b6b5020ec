/*
 * Runs tables of typed text through VpnRangeRuleSupport::normalizeRange_ and checks the
 * NormalizedRange that comes back. Input ends in one of three ways: valid with a canonical IPv4
 * range, malformed with no normalized text, or blank, which is flagged empty as well as invalid.
 * The tests keep no state between calls.
 */
#include "console/VpnRangeRuleSupport.h"

#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RangeCase {
    std::string input;
    std::string normalized; // empty: not valid
};

TEST(VpnRangeRuleSupportTest, WellFormedRangesNormalise) {
    const std::vector<RangeCase> cases = {
        {"10.44.0.12/24", "10.44.0.0/24"},
        {"192.168.10.12", "192.168.10.12/32"},
        {"  10.0.0.1 / 8  ", "10.0.0.0/8"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"1.2.3.4/0", "0.0.0.0/0"},
        {"255.255.255.255/31", "255.255.255.254/31"},
        {"172.16.5.4/12", "172.16.0.0/12"},
        {"010.001.000.255", "10.1.0.255/32"}, // leading zeros are decimal digits, not octal
        {"\t8.8.8.8\r\n", "8.8.8.8/32"},
        {"1.2.3.4/0x10", "1.2.0.0/16"}, // the prefix is read as any integer notation
        {"1.2.3.4/ 32", "1.2.3.4/32"},
    };
    for (const auto& c : cases) {
        const NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(c.input);
        EXPECT_TRUE(range.valid) << c.input;
        EXPECT_FALSE(range.empty) << c.input;
        EXPECT_EQ(range.normalized, c.normalized) << c.input;
        EXPECT_EQ(range.text, KaString(c.input).trimmed()) << c.input;
    }
}

TEST(VpnRangeRuleSupportTest, MalformedRangesAreInvalidWithoutNormalizedText) {
    // Blanks are accepted around the slash but not inside the address. The last entry passes its
    // length, 8, because a plain literal would end at the embedded NUL.
    const std::vector<std::string> cases = {
        "256.1.1.1",
        "1.2.3",
        "1.2.3.4.5",
        "1..2.3",
        "1.2.3.",
        "1.2.3.4/33",
        "1.2.3.4/-1",
        "1.2.3.4/",
        "/24",
        "a.b.c.d",
        "1.2.3.x",
        "1. 2.3.4",
        "1.2.3.4 5",
        "-1.2.3.4",
        "+1.2.3.4",
        "1.2.3.4/abc",
        "1.2.3.2556",
        "99999999999.1.1.1",
        ".1.2.3.4",
        "\xEF\xBC\x91.2.3.4",   // a full-width digit one
        "1.2.3.4/\xEF\xBC\x98", // a full-width digit eight as prefix
        std::string("1.2\0.3.4", 8),
    };
    for (const auto& input : cases) {
        const NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(input);
        EXPECT_FALSE(range.valid) << input;
        EXPECT_TRUE(range.normalized.empty()) << input;
        // Malformed is not blank: empty stays false, so callers can tell the two apart.
        EXPECT_FALSE(range.empty) << input;
    }
}

TEST(VpnRangeRuleSupportTest, BlankInputIsEmptyAndInvalid) {
    for (const char* input : {"", "   ", "\t\r\n"}) {
        const NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(input);
        EXPECT_TRUE(range.empty);
        EXPECT_FALSE(range.valid);
        EXPECT_TRUE(range.text.empty());
        EXPECT_TRUE(range.normalized.empty());
    }
}

TEST(VpnRangeRuleSupportTest, HugeInputEndsQuickly) {
    // About a million digits without a dot, then a 4096-digit prefix that must not wrap round into
    // 0 to 32.
    const std::string digits(1 << 20, '1');
    EXPECT_FALSE(VpnRangeRuleSupport::normalizeRange_(digits).valid);
    EXPECT_FALSE(VpnRangeRuleSupport::normalizeRange_("1.2.3.4/" + std::string(4096, '9')).valid);
}

} // namespace
