#include "core/types/CursorType.h"
#include "core/types/DrawTextFormat.h"
#include "core/types/KaAny.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaJsonValue.h"

#include "support/KaAnyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using StringList = std::vector<std::string>;

// Types are named by their mangled form, as typeid gives it under the Itanium C++ ABI: "i" is int,
// "x" long long, "j" unsigned int, "d" double, "b" bool, and a class name follows its length, as
// in "8KaString". The expectations here depend on that ABI and, for this name, on libstdc++.
const char* const kStdStringName = "NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";

// An exception not derived from std::runtime_error passes through and fails the test.
std::string runtimeErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(KaAnyAccessTest, GetReturnsTheHeldValueOfExactlyItsType) {
    KaAny number(5);
    EXPECT_EQ(number.get<int>(), 5);
    // On a non-const object get returns a reference, so the held value can be changed in place.
    number.get<int>() = 6;
    EXPECT_EQ(number.get<int>(), 6);

    const KaAny empty;
    const KaAny text(KaString("t"));
    // Even a lossless widening from int to long long is refused here, although a conversion rule
    // for that pair exists. Callers that want it must use convert.
    EXPECT_EQ(runtimeErrorOf([&] { (void)number.get<long long>(); }), "Type mismatch in KaAny::get");
    EXPECT_EQ(runtimeErrorOf([&] { (void)number.get<unsigned int>(); }), "Type mismatch in KaAny::get");
    EXPECT_EQ(runtimeErrorOf([&] { (void)empty.get<bool>(); }), "Type mismatch in KaAny::get");
    // KaString and std::string are distinct held types, and neither can be read as the other.
    EXPECT_EQ(runtimeErrorOf([&] { (void)text.get<std::string>(); }), "Type mismatch in KaAny::get");
    EXPECT_EQ(runtimeErrorOf([&] { (void)KaAny(std::string("s")).get<KaString>(); }), "Type mismatch in KaAny::get");
    // The failed reads above left the value untouched.
    EXPECT_EQ(number.get<int>(), 6);
}

TEST(KaAnyAccessTest, GetOnARegisteredValueWithoutStorageThrowsNullStorage) {
    KaAny text(KaString("gone"));
    // The registered clear releases the object and leaves the name to its caller.
    KaAny::getDynamicClearMap().at("8KaString")(text);
    EXPECT_EQ(text.typeName(), "8KaString");
    EXPECT_EQ(runtimeErrorOf([&] { (void)text.get<KaString>(); }), "Null storage in KaAny::get");
    EXPECT_EQ(runtimeErrorOf([&] { (void)text.convert("i"); }), "Null storage in KaAny::get");
}

TEST(KaAnyAccessTest, CanConvertFollowsTheRegisteredRules) {
    struct Row {
        KaAny value;
        std::string target;
        bool expected;
    };
    // The rules do not mirror the conversions of C++: int reaches long long and KaString but not
    // double, and an enum reaches std::string but not int. A value can be converted to its own
    // type without a rule, which also covers the empty value with the empty name.
    const std::vector<Row> rows = {
        {KaAny(3), "i", true},
        {KaAny(3), "x", true},
        {KaAny(3), "8KaString", true},
        {KaAny(3), "d", false},
        {KaAny(3u), "j", true}, // its own type, although no rule exists
        {KaAny(3u), "8KaString", false},
        {KaAny(), "b", false},
        {KaAny(), "", true},
        {KaAny(KaString("x")), "PKc", true},
        {KaAny(KaJsonValue(1.0)), "8KaString", false},
        {KaAny(KaFlagSet<DrawTextFormat>(DrawTextFormat::Right)), "8KaString", false},
        {KaAny(CursorType::Hand), "i", false},
        {KaAny(CursorType::Hand), kStdStringName, true},
        {KaAny(std::string("s")), "i", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.typeName() + " -> " + row.target);
        EXPECT_EQ(row.value.canConvert(row.target), row.expected);
    }
    EXPECT_TRUE(KaAny(true).canConvert<KaString>());
    // No rule leads from double to int, yet toInt accepts a double: the to... methods are not
    // bound to these rules.
    EXPECT_FALSE(KaAny(1.0).canConvert<int>());
    EXPECT_TRUE(KaAny(KaString("1")).canConvert<bool>());
}

TEST(KaAnyAccessTest, ConvertWithoutRuleLogsAndGivesEmpty) {
    struct Row {
        KaAny value;
        std::string target;
        std::string message;
    };
    // An empty value has an empty type name, hence the two blanks after "from" in the second
    // message.
    const std::vector<Row> rows = {
        {KaAny(4), "d", "No conversion rule registered from i to d"},
        {KaAny(), "i", "No conversion rule registered from  to i"},
        {KaAny(KaJsonValue(true)), "8KaString", "No conversion rule registered from 11KaJsonValue to 8KaString"},
        {KaAny(KaString("x")), "7Unknown", "No conversion rule registered from 8KaString to 7Unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        KaAnyLogCapture capture;
        KaAny result = row.value.convert(row.target);
        EXPECT_TRUE(result.typeName().empty());
        // Comparing with a list of one also proves that the message was logged once.
        EXPECT_EQ(capture.messages("ka.core.types.kaany"), std::vector<std::string>{row.message});
    }

    // Empty to empty is a conversion to the own type, so it succeeds silently, and its equally
    // empty result differs from a failure just by the absent log line.
    KaAnyLogCapture capture;
    EXPECT_TRUE(KaAny().convert("").typeName().empty());
    EXPECT_TRUE(capture.records().empty());
}

TEST(KaAnyAccessTest, ConvertToOwnTypeGivesAnIndependentCopy) {
    KaAny text(KaString("original"));
    KaAny copy = text.convert("8KaString");
    // Writing through the copy would change the original if both shared one storage.
    copy.get<KaString>() = "changed";
    EXPECT_EQ(text.get<KaString>(), "original");

    KaAny number = KaAny(9).convert("i");
    EXPECT_EQ(number.get<int>(), 9);
}

TEST(KaAnyAccessTest, ToStringUsesTheRegisteredTextForms) {
    struct Row {
        KaAny value;
        std::string expected;
    };
    // Types without a text form, such as unsigned int and KaJsonValue, give an empty text rather
    // than an error. A double is written with 15 significant digits, as the row for one third
    // shows. The smallest long long is built by subtraction because its magnitude does not fit the
    // type as a literal.
    const std::vector<Row> rows = {
        {KaAny(), ""},
        {KaAny(5u), ""},
        {KaAny(KaJsonValue("json")), ""},
        {KaAny(KaFlagSet<DrawTextFormat>(DrawTextFormat::HCenter)), ""},
        {KaAny(KaString(" as is ")), " as is "},
        {KaAny(std::string("std")), "std"},
        {KaAny(-12), "-12"},
        {KaAny(-9223372036854775807LL - 1), "-9223372036854775808"},
        {KaAny(false), "false"},
        {KaAny(2.5f), "2.5"},
        {KaAny(1.0 / 3), "0.333333333333333"},
        {KaAny(CursorType::IBeam), "IBeam"},
        {KaAny(StringList{"a", "b"}), "a,b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.typeName());
        EXPECT_EQ(row.value.toString(), row.expected);
    }
}

TEST(KaAnyAccessTest, ToBoolByHeldType) {
    struct Row {
        KaAny value;
        bool expected;
    };
    // Floating-point values near zero count as false. The limit lies between 1e-17 and 1e-15 for
    // double and between 1e-7 and 1e-6 for float, it ignores the sign, and NaN is false as well.
    // Text is trimmed and compared without regard to case, and just "1", "true", "yes" and "on"
    // are true here: "2" and "y" are not, although the number 2 would be.
    const std::vector<Row> rows = {
        {KaAny(), false},
        {KaAny(true), true},
        {KaAny(false), false},
        {KaAny(-1), true},
        {KaAny(0), false},
        {KaAny(1LL << 40), true},
        {KaAny(0LL), false},
        {KaAny(4000000000u), true},
        {KaAny(0u), false},
        {KaAny(1e-17), false},
        {KaAny(1e-15), true},
        {KaAny(-1e-15), true},
        {KaAny(std::nan("")), false},
        {KaAny(1e-7f), false},
        {KaAny(1e-6f), true},
        {KaAny(std::numeric_limits<float>::quiet_NaN()), false},
        {KaAny(KaString(" Yes ")), true},
        {KaAny(KaString("ON")), true},
        {KaAny(KaString("1")), true},
        {KaAny(KaString("TRUE")), true},
        {KaAny(KaString("\ttrue\n")), true},
        {KaAny(KaString("0")), false},
        {KaAny(KaString("no")), false},
        {KaAny(KaString("off")), false},
        {KaAny(KaString("false")), false},
        {KaAny(KaString("2")), false},
        {KaAny(KaString("y")), false},
        {KaAny(KaString("enabled")), false},
        {KaAny(KaString("")), false},
        {KaAny(std::string(" on ")), true},
        {KaAny(std::string("nope")), false},
        {KaAny(CursorType::Hand), false},
        {KaAny(KaJsonValue(true)), false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Several rows hold the same type, so the row number is needed to find a failure.
        SCOPED_TRACE("row " + std::to_string(i) + " " + rows[i].value.typeName());
        EXPECT_EQ(rows[i].value.toBool(), rows[i].expected);
    }
}

TEST(KaAnyAccessTest, ToIntByHeldType) {
    struct Row {
        KaAny value;
        int expected;
        bool ok;
    };
    // Fractions are cut towards zero, so -2.9 gives -2. The range is checked before the cut:
    // 2147483647.5 is refused even though its whole part would fit. Out-of-range values give 0
    // with ok false and are not clamped or wrapped. The float row uses 2147483648 because a float
    // cannot hold 2147483647. The last row goes through text: 5.0f becomes a KaString, which is
    // then read as 5.
    const std::vector<Row> rows = {
        {KaAny(), 0, false},
        {KaAny(-7), -7, true},
        {KaAny(2147483647LL), 2147483647, true},
        {KaAny(2147483648LL), 0, false},
        {KaAny(-2147483648LL), -2147483647 - 1, true},
        {KaAny(-2147483649LL), 0, false},
        {KaAny(2147483647u), 2147483647, true},
        {KaAny(2147483648u), 0, false},
        {KaAny(true), 1, true},
        {KaAny(false), 0, true},
        {KaAny(2.9), 2, true},
        {KaAny(-2.9), -2, true},
        {KaAny(2147483647.0), 2147483647, true},
        {KaAny(2147483647.5), 0, false},
        {KaAny(-2147483648.0), -2147483647 - 1, true},
        {KaAny(-2147483648.5), 0, false},
        {KaAny(-2147483649.0), 0, false},
        {KaAny(std::nan("")), 0, false},
        {KaAny(std::numeric_limits<double>::infinity()), 0, false},
        {KaAny(2147483648.0f), 0, false},
        {KaAny(-2147483648.0f), -2147483647 - 1, true},
        {KaAny(-3.75f), -3, true},
        {KaAny(std::numeric_limits<float>::quiet_NaN()), 0, false},
        {KaAny(KaString(" 42 ")), 42, true},
        {KaAny(KaString("0x1F")), 31, true},
        {KaAny(KaString("abc")), 0, false},
        {KaAny(std::string("12")), 12, true},
        {KaAny(std::string("2147483648")), 0, false},
        {KaAny(CursorType::Hand), 0, false},
        {KaAny(5.0f).convert("8KaString"), 5, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + " " + rows[i].value.typeName());
        // Starts as the opposite of the expected flag, so the check fails if toInt does not write
        // it on success as well as on failure.
        bool ok = !rows[i].ok;
        EXPECT_EQ(rows[i].value.toInt(&ok), rows[i].expected);
        EXPECT_EQ(ok, rows[i].ok);
        // The flag is optional, and passing null or leaving it out must not change the result.
        EXPECT_EQ(rows[i].value.toInt(nullptr), rows[i].expected);
        EXPECT_EQ(rows[i].value.toInt(), rows[i].expected);
    }
}

TEST(KaAnyAccessTest, ToIntOfTextLogsThroughKaString) {
    KaAnyLogCapture capture;
    bool ok = true;
    EXPECT_EQ(KaAny(KaString("x1")).toInt(&ok), 0);
    EXPECT_FALSE(ok);
    // The text is parsed by KaString, which logs under its own category. KaAny adds no second
    // message, as the next check shows.
    EXPECT_EQ(capture.messages("ka.core.types.kastring"),
              std::vector<std::string>{"Invalid int conversion in KaString: x1"});
    EXPECT_TRUE(capture.messages("ka.core.types.kaany").empty());
}

TEST(KaAnyAccessTest, ToDoubleByHeldType) {
    struct Row {
        KaAny value;
        double expected;
    };
    // The float 0.1f is widened as it is and stays different from the double 0.1. 2 to the power
    // 53 still converts exactly. The two text types differ: KaString accepts "1_000" as 1000,
    // while the std::string rows show a leading number being read from " 7.25xyz" and 0, not
    // infinity, for the overflowing "1e999".
    const std::vector<Row> rows = {
        {KaAny(), 0.0},
        {KaAny(-0.5), -0.5},
        {KaAny(0.1f), static_cast<double>(0.1f)},
        {KaAny(true), 1.0},
        {KaAny(false), 0.0},
        {KaAny(-3), -3.0},
        {KaAny(1LL << 53), 9007199254740992.0},
        {KaAny(4294967295u), 4294967295.0},
        {KaAny(KaString("3.5")), 3.5},
        {KaAny(KaString("0.1")), 0.1}, // read at double precision, unlike the text-to-double rule
        {KaAny(KaString("1_000")), 1000.0},
        {KaAny(std::string(" 7.25xyz")), 7.25},
        {KaAny(std::string("abc")), 0.0},
        {KaAny(std::string("1e999")), 0.0},
        {KaAny(CursorType::Hand), 0.0},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + " " + rows[i].value.typeName());
        EXPECT_EQ(rows[i].value.toDouble(), rows[i].expected);
    }
}

TEST(KaAnyAccessTest, ToDoubleLogsOnlyForUnreadableKaString) {
    {
        // The inner scope ends this capture before the next one starts, keeping the silent
        // std::string case apart from the logged KaString case.
        KaAnyLogCapture capture;
        EXPECT_EQ(KaAny(std::string("abc")).toDouble(), 0.0);
        EXPECT_TRUE(capture.records().empty());
    }
    KaAnyLogCapture capture;
    EXPECT_EQ(KaAny(KaString("abc")).toDouble(), 0.0);
    const auto messages = capture.messages("ka.core.types.kastring");
    // Stops the test here if nothing was logged, because front() on an empty list is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Invalid double conversion in KaString: abc");
    // The number of records is left open; what counts is that the first message names the failed
    // text and that each record has the level ERROR.
    for (const auto& record : capture.records())
        EXPECT_EQ(record.level, "ERROR");
}
