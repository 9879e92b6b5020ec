/*
 * Checks how KaString turns text into int, long long, float and double, how it formats integers,
 * and when a failed conversion is logged. The table-driven cases start a StderrLog, run one
 * conversion and then compare value, success flag and captured messages. The logging rule differs
 * by method: toInt and toFloat report a failure even when a flag is passed, toLongLong only
 * without one, and the two parse functions not at all. The capture has to start before the
 * conversion and be collected after it.
 */
#include "core/types/KaString.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

// Collects what the logger writes to standard error while a conversion runs and
// checks it line by line against the expected error messages.
class StderrLog {
public:
    // GoogleTest allows one capture of standard error at a time, so two of these objects must not
    // be capturing at once.
    StderrLog() { testing::internal::CaptureStderr(); }
    // Ends the capture if errorMessages() was not called. Otherwise standard error would stay
    // redirected and the next log could not start.
    ~StderrLog() {
        if (!taken_)
            (void)testing::internal::GetCapturedStderr();
    }
    // A copy would share the one global capture, and both objects would try to end it.
    StderrLog(const StderrLog&) = delete;
    StderrLog& operator=(const StderrLog&) = delete;

    // The messages of the captured lines, each checked to be an error line of the string category.
    std::vector<std::string> errorMessages() {
        // Fetching the text ends the capture, so the flag is set to keep the destructor from
        // ending it again. For the same reason this method can be called only once per object.
        taken_ = true;
        const std::string captured = testing::internal::GetCapturedStderr();
        static const std::regex linePattern(R"(\[\d{6}\.\d{6}\] \[ERROR\] \[ka\.core\.types\.kastring\] )");
        std::vector<std::string> messages;
        std::size_t start = 0;
        while (start < captured.size()) {
            std::size_t end = captured.find('\n', start);
            // A log line has to end in a newline. If the last one does not, the test fails, but
            // the rest is still examined as a line; end is then the size of the text, and start =
            // end + 1 finishes the loop.
            EXPECT_NE(end, std::string::npos) << "unterminated line: " << captured.substr(start);
            if (end == std::string::npos)
                end = captured.size();
            const std::string line = captured.substr(start, end - start);
            std::smatch match;
            // match_continuous ties the pattern to the start of the line, so a prefix further
            // inside does not count. What follows the matched prefix is the message.
            if (std::regex_search(line, match, linePattern, std::regex_constants::match_continuous))
                messages.push_back(line.substr(match.length()));
            else
                ADD_FAILURE() << "unexpected line: " << line;
            start = end + 1;
        }
        return messages;
    }

private:
    // Set once the captured text has been fetched and the capture is over.
    bool taken_ = false;
};

using Messages = std::vector<std::string>;

// A failed conversion returns 0, so value is 0 in every row where ok is false.
struct IntCase {
    KaString text;
    int value;
    bool ok;
};

TEST(KaStringNumbersTest, ToInt) {
    // Blanks around the number and underscores anywhere in it are ignored. The prefix sets the
    // base: 0x is 16, 0b is 2 and a bare 0 is 8, so "010" is 8 and "08" stops at the 8 and gives
    // 0. Trailing text is accepted after a decimal number, as in "12abc", but not after binary
    // digits, as in "0b102". A number outside the int range fails and is not clamped.
    const IntCase cases[] = {
        {"42", 42, true},
        {" 42 ", 42, true},
        {"\t-3\r\n", -3, true},
        {"+7", 7, true},
        {"1_000", 1000, true},
        {"_1_0_", 10, true},
        {"0x1F", 31, true},
        {"-0x10", -16, true},
        {"010", 8, true},
        {"0b101", 5, true},
        {"-0b101", -5, true},
        {"+0b11", 3, true},
        {"0B11", 3, true},
        {"0b1_0", 2, true},
        {"12abc", 12, true},
        {"1.5", 1, true},
        {"08", 0, true},
        {"2147483647", INT_MAX, true},
        {"-2147483648", INT_MIN, true},
        {"2147483648", 0, false},
        {"-2147483649", 0, false},
        {"99999999999999999999", 0, false},
        {"", 0, false},
        {" \t ", 0, false},
        {"_", 0, false},
        {"abc", 0, false},
        {"+", 0, false},
        {"-", 0, false},
        {"0b", 0, false},
        {"-0b", 0, false},
        {"0b102", 0, false},
        {"0b 1", 0, false},
        {"+-1", 0, false},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: '" << c.text << "'");
        StderrLog log;
        // Starts as the opposite of the expected result, so a conversion that leaves the flag
        // untouched fails the check.
        bool ok = !c.ok;
        EXPECT_EQ(c.text.toInt(&ok), c.value);
        EXPECT_EQ(ok, c.ok);
        // Every failure is logged, quoting the text as given.
        const Messages expected = c.ok ? Messages{} : Messages{"Invalid int conversion in KaString: " + c.text};
        EXPECT_EQ(log.errorMessages(), expected);
    }
}

// Without a flag the log is the only sign that the returned 0 is not a number that was read.
TEST(KaStringNumbersTest, ToIntLogsAlsoWithoutFlag) {
    StderrLog log;
    EXPECT_EQ(KaString("x1").toInt(), 0);
    EXPECT_EQ(log.errorMessages(), Messages{"Invalid int conversion in KaString: x1"});
}

struct LongLongCase {
    KaString text;
    long long value;
    bool ok;
};

TEST(KaStringNumbersTest, ToLongLong) {
    // Sixty-three ones are 2^63 - 1, the largest long long. A one followed by sixty-three zeros is
    // 2^63, which fits only with a minus sign.
    const std::string ones63(63, '1');
    const std::string zeros63(63, '0');
    // The binary rows test the limits by value and not by digit count: sixty-four zeros and a one
    // make 65 digits, yet read as 1. With a minus sign, 2^63 is accepted and 2^63 + 1 is not.
    const LongLongCase cases[] = {
        {"9223372036854775807", LLONG_MAX, true},
        {"-9223372036854775808", LLONG_MIN, true},
        {"9223372036854775808", 0, false},
        {"-9223372036854775809", 0, false},
        {"0x7fffffffffffffff", LLONG_MAX, true},
        {"0x8000000000000000", 0, false},
        {KaString("0b" + ones63), LLONG_MAX, true},
        {KaString("0b1" + ones63), 0, false},
        {KaString("0b1" + zeros63), 0, false},
        {KaString("-0b1" + zeros63), LLONG_MIN, true},
        {KaString("-0b1" + std::string(62, '0') + "1"), 0, false},
        {KaString("-0b" + std::string(64, '0') + "1"), -1, true},
        {"1_000_000_000_000", 1000000000000LL, true},
        {"", 0, false},
        {"_", 0, false},
        {"+", 0, false},
        {"0b", 0, false},
        {"0b102", 0, false},
    };
    for (const LongLongCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: '" << c.text << "'");
        {
            // With a flag the caller handles the failure: nothing is logged.
            StderrLog log;
            bool ok = !c.ok;
            EXPECT_EQ(c.text.toLongLong(&ok), c.value);
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(log.errorMessages(), Messages{});
        }
        // The block above has ended its capture by now, so a second one can start for the call
        // without a flag, where the failure must be logged.
        StderrLog log;
        EXPECT_EQ(c.text.toLongLong(), c.value);
        const Messages expected = c.ok ? Messages{} : Messages{"Invalid long long conversion in KaString: " + c.text};
        EXPECT_EQ(log.errorMessages(), expected);
    }
}

struct FloatCase {
    KaString text;
    float value;
    bool ok;
};

TEST(KaStringNumbersTest, ToFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    // Too large for a float is not a failure: 1e39 fits a double, becomes infinity as a float and
    // still reports success. Text after a complete number is ignored, so "1.5.3" gives 1.5.
    // Hexadecimal and binary integers are accepted too.
    const FloatCase cases[] = {
        {"1e3", 1000.0f, true},
        {".5", 0.5f, true},
        {" -2.25 ", -2.25f, true},
        {"1_000.5", 1000.5f, true},
        {"7", 7.0f, true},
        {"0x10", 16.0f, true},
        {"0b11", 3.0f, true},
        {"1.5.3", 1.5f, true},
        {"inf", inf, true},
        {"-inf", -inf, true},
        {"1e400", 1.0f, true},
        {"1e39", inf, true},
        {"-1e39", -inf, true},
        {"3.4028235e38", FLT_MAX, true},
        {"", 0.0f, false},
        {"  ", 0.0f, false},
        {"_", 0.0f, false},
        {"abc", 0.0f, false},
        {"+", 0.0f, false},
        {"e5", 0.0f, false},
        // Not binary numbers, but the double reader takes their leading "0".
        {"0b", 0.0f, true},
        {"0b102", 0.0f, true},
    };
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: '" << c.text << "'");
        StderrLog log;
        bool ok = !c.ok;
        EXPECT_EQ(c.text.toFloat(&ok), c.value);
        EXPECT_EQ(ok, c.ok);
        const Messages expected = c.ok ? Messages{} : Messages{"Invalid float conversion in KaString: " + c.text};
        EXPECT_EQ(log.errorMessages(), expected);
    }
}

// NaN is not equal to itself, so it cannot be a row of the table above, which compares with
// EXPECT_EQ.
TEST(KaStringNumbersTest, ToFloatReadsNotANumber) {
    bool ok = false;
    EXPECT_TRUE(std::isnan(KaString("nan").toFloat(&ok)));
    EXPECT_TRUE(ok);
}

TEST(KaStringNumbersTest, ParseNumericDoubleNeverLogs) {
    const struct {
        KaString text;
        bool ok;
        double value; // written only on success
    } cases[] = {
        {"2.5", true, 2.5},  {"1e300", true, 1e300}, {"1e400", true, 1.0}, {"0x10", true, 16.0}, {" 1_5 ", true, 15.0},
        {"abc", false, 0.0}, {"", false, 0.0},       {"_", false, 0.0},    {"0b102", true, 0.0}, {"+", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text: '" << c.text << "'");
        StderrLog log;
        // A marker that no row expects. It must still be there after a failure, because the result
        // is written only on success.
        double result = -123.0;
        EXPECT_EQ(c.text.parseNumericDouble(result), c.ok);
        EXPECT_EQ(result, c.ok ? c.value : -123.0);
        EXPECT_EQ(log.errorMessages(), Messages{});
    }
}

// Unlike toInt, this function does not remove underscores: "1_0" stops at the underscore and gives
// 1, and "_1" has no digit to start with. Base prefixes and a leading blank are still understood.
TEST(KaStringNumbersTest, ParseIntegerStringReadsTheTextAsGiven) {
    const struct {
        std::string text;
        bool ok;
        long long value;
    } cases[] = {
        {"15", true, 15}, {"-0b11", true, -3}, {"017", true, 15}, {" 5", true, 5},
        {"1_0", true, 1}, {"_1", false, 0},    {"", false, 0},    {"0b", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: '" + c.text + "'");
        StderrLog log;
        // On failure the caller's variable must keep this value, which no row has as its result.
        long long result = -99;
        EXPECT_EQ(KaString::parseIntegerString(c.text, result), c.ok);
        EXPECT_EQ(result, c.ok ? c.value : -99);
        EXPECT_EQ(log.errorMessages(), Messages{});
    }
}

TEST(KaStringNumbersTest, NumberFormatsDigitsWithoutPrefix) {
    const struct {
        KaString actual;
        KaString expected;
    } cases[] = {
        {KaString::number(0), "0"},
        {KaString::number(-7), "-7"},
        {KaString::number(INT_MAX), "2147483647"},
        {KaString::number(INT_MIN), "-2147483648"},
        {KaString::number(LLONG_MAX), "9223372036854775807"},
        {KaString::number(LLONG_MIN), "-9223372036854775808"},
        {KaString::number(LONG_MIN), "-9223372036854775808"},
        {KaString::number(ULLONG_MAX), "18446744073709551615"},
        {KaString::number(4294967295u), "4294967295"},
        {KaString::number(std::size_t{0}), "0"},
        {KaString::number(255, 16), "ff"},
        {KaString::number(-255, 16), "-ff"},
        {KaString::number(5, 2), "101"},
        {KaString::number(35, 36), "z"},
        {KaString::number(INT_MIN, 2), "-1" + std::string(31, '0')},
        {KaString::number(5, 1), "5"},
        {KaString::number(5, 37), "5"},
        {KaString::number(12, -16), "12"},
        {KaString::number(255ULL, 16), "ff"},
        {KaString::number(ULLONG_MAX, 2), std::string(64, '1')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(KaStringNumbersTest, FormattedNumbersReadBack) {
    // LLONG_MIN is included because its magnitude does not fit a positive long long, so formatting
    // and reading must both manage without negating it in that type.
    for (const long long value : {0LL, 1LL, -1LL, 42LL, -1000000007LL, LLONG_MAX, LLONG_MIN}) {
        bool ok = false;
        EXPECT_EQ(KaString::number(value).toLongLong(&ok), value);
        EXPECT_TRUE(ok);
    }
    for (const float value : {0.5f, -3.25f, 1e-3f, FLT_MAX}) {
        // Nine significant digits identify every float.
        char text[64];
        // With nine significant digits a float takes at most 15 characters, sign and exponent
        // included, so the buffer is ample. FLT_MAX prints as 3.40282347e+38 and must come back as
        // FLT_MAX, not as infinity.
        std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
        EXPECT_EQ(KaString(text).toFloat(), value) << text;
    }
}

} // namespace
