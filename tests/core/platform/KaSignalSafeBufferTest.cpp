// The fixed buffer the crash and failure handlers build their texts in.
#include "core/platform/KaSignalSafeBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

TEST(KaSignalSafeBuffer, DecimalsArePaddedAfterTheSign) {
    struct Case {
        long long value;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, "0"},
        {0, 4, "0000"},
        {7, 2, "07"},
        {12345, 2, "12345"},
        {-5, 3, "-005"},
        {2026, 4, "2026"},
        {LLONG_MAX, 1, "9223372036854775807"},
    };
    // The width counts digits without the sign, so -5 at width 3 becomes "-005", four characters.
    // It is a minimum: 12345 at width 2 keeps all five digits.
    for (const Case& c : cases) {
        KaSignalSafeBuffer<64> buffer;
        buffer.appendDecimal(c.value, c.width);
        EXPECT_STREQ(buffer.data, c.text) << c.value << " width " << c.width;
        EXPECT_EQ(buffer.length, std::string(c.text).size());
        EXPECT_FALSE(buffer.overflow);
    }
}

TEST(KaSignalSafeBuffer, TextPastTheCapacityIsDroppedAndMarked) {
    // Eight bytes hold seven characters and the terminator.
    KaSignalSafeBuffer<8> buffer;
    buffer.append("abc");
    const char range[] = "defgh";
    // The end pointer is exclusive, so this adds "de" and the length becomes 5.
    buffer.appendRange(range, range + 2);
    EXPECT_STREQ(buffer.data, "abcde");
    EXPECT_FALSE(buffer.overflow);
    // Two of the five characters still fit. The append keeps "fg" and drops the rest instead of
    // refusing the whole text.
    buffer.append("fghij");
    EXPECT_STREQ(buffer.data, "abcdefg"); // seven characters and the terminating zero
    EXPECT_EQ(buffer.length, 7u);
    EXPECT_TRUE(buffer.overflow);
    buffer.appendChar('z');
    EXPECT_STREQ(buffer.data, "abcdefg");
}

TEST(KaSignalSafeBuffer, StampsFollowTheCalendar) {
    struct Case {
        long long seconds;
        const char* stamp;
    };
    // Stamps are in UTC. In the leap-day case 951782400 is midnight and 3723 is 3600 + 120 + 3,
    // hence 010203.
    const Case cases[] = {
        {0, "19700101_000000"},
        {-1, "19691231_235959"},               // before the epoch: the day before
        {951782400 + 3723, "20000229_010203"}, // a leap day of a year divisible by 400
        {4107542399, "21000228_235959"},       // 2100 is no leap year
        {1769903999, "20260131_235959"},
    };
    // A stamp is added to what the buffer already holds, so each case starts with a new one.
    for (const Case& c : cases) {
        KaSignalSafeBuffer<32> buffer;
        buffer.appendStamp(c.seconds);
        EXPECT_STREQ(buffer.data, c.stamp) << c.seconds;
    }
}
