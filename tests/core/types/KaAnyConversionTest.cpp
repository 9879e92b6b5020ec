#include "core/types/CursorType.h"
#include "core/types/EchoModeEnum.h"
#include "core/types/FocusPolicyEnum.h"
#include "core/types/KaAny.h"

#include "support/KaAnyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <thread>

// Types that exist only for registration tests; their names carry the
// namespace, so the checks of the built-in rules can leave them out.
namespace kaany_scratch {

struct Celsius {
    double degrees = 0;
};
struct Fahrenheit {
    double degrees = 0;
};
struct Kelvin {
    double degrees = 0;
};
struct Gauge {
    int level = 0;
};
enum class Mode : int { Off = 0, On = 1 };

} // namespace kaany_scratch

namespace {

using StringList = std::vector<std::string>;
using ByteVector = std::vector<unsigned char>;
using namespace kaany_scratch;

const std::string kText = "8KaString";
const std::string kStd = "NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
const std::string kList = "St6vectorINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS5_EE";
const std::string kBytes = "St6vectorIhSaIhEE";
const std::string kCursor = "10CursorType";
const std::string kFocus = "15FocusPolicyEnum";
const std::string kEcho = "12EchoModeEnum";

bool isScratch(const std::string& typeName) {
    return typeName.find("kaany_scratch") != std::string::npos;
}

template <typename T>
bool heldEquals(const KaAny& actual, const KaAny& expected) {
    return actual.get<T>() == expected.get<T>();
}

bool sameValue(const KaAny& actual, const KaAny& expected) {
    const std::string& name = expected.typeName();
    if (actual.typeName() != name)
        return false;
    if (name == kText)
        return heldEquals<KaString>(actual, expected);
    if (name == kStd)
        return heldEquals<std::string>(actual, expected);
    if (name == kList)
        return heldEquals<StringList>(actual, expected);
    if (name == kBytes)
        return heldEquals<ByteVector>(actual, expected);
    if (name == kCursor)
        return heldEquals<CursorType>(actual, expected);
    if (name == kFocus)
        return heldEquals<FocusPolicyEnum>(actual, expected);
    if (name == kEcho)
        return heldEquals<EchoModeEnum>(actual, expected);
    if (name == "PKc")
        return std::strcmp(actual.get<const char*>(), expected.get<const char*>()) == 0;
    if (name == "i")
        return heldEquals<int>(actual, expected);
    if (name == "x")
        return heldEquals<long long>(actual, expected);
    if (name == "f")
        return heldEquals<float>(actual, expected);
    if (name == "d")
        return heldEquals<double>(actual, expected);
    if (name == "b")
        return heldEquals<bool>(actual, expected);
    ADD_FAILURE() << "no comparison for " << name;
    return false;
}

std::string describe(const KaAny& value) {
    std::ostringstream out;
    out << "[" << value.typeName() << "] ";
    if (value.typeName() == kBytes)
        out << value.get<ByteVector>().size() << " bytes";
    else if (value.typeName() == kList)
        out << value.get<StringList>().size() << " elements";
    else if (value.typeName() == "d")
        out << std::setprecision(17) << value.get<double>();
    else
        out << value.toString();
    return out.str();
}

std::map<std::string, std::vector<std::string>> builtInRules() {
    std::map<std::string, std::vector<std::string>> rules;
    for (const auto& [source, targets] : KaAny::getConversionRules()) {
        if (isScratch(source))
            continue;
        std::vector<std::string>& kept = rules[source];
        for (const std::string& target : targets) {
            if (!isScratch(target))
                kept.push_back(target);
        }
    }
    return rules;
}

} // namespace

TEST(KaAnyConversionTest, RuleListsHoldTheBuiltInTargetsInRegistrationOrder) {
    KaAny::ensureRegistryInitialized();
    const std::map<std::string, std::vector<std::string>> expected = {
        {kCursor, {kText, kStd}},
        {kFocus, {kText, kStd}},
        {kEcho, {kText, kStd}},
        {kStd, {kCursor, kFocus, kEcho, kText}},
        {kText, {kCursor, kFocus, kEcho, kStd, "PKc", kBytes, "i", "x", "f", "d", "b", kList}},
        {"PKc", {kText}},
        {"i", {kText, "x"}},
        {"x", {kText, "i"}},
        {"f", {kText}},
        {"d", {kText}},
        {"b", {kText}},
        {kList, {kText}},
    };
    EXPECT_EQ(builtInRules(), expected);

    std::size_t builtInConverters = 0;
    for (const auto& entry : KaAny::getConverters()) {
        if (!isScratch(entry.first.first) && !isScratch(entry.first.second))
            ++builtInConverters;
    }
    EXPECT_EQ(builtInConverters, 31u);
    for (const auto& [source, targets] : expected) {
        for (const std::string& target : targets)
            EXPECT_TRUE(KaAny::getConverters().contains({source, target})) << source << " -> " << target;
    }
}

TEST(KaAnyConversionTest, EveryBuiltInRuleGivesItsResult) {
    struct Row {
        KaAny input;
        std::string target;
        KaAny expected;
    };
    const char* abc = "abc";
    const char* pointerText = "pointer";
    const char* cutText = "cut";
    const char* none = nullptr;
    const float fromInteger = 123456789.0f;
    const std::vector<Row> rows = {
        // 1-4: CursorType and its texts.
        {KaAny(CursorType::Hand), kText, KaAny(KaString("Hand"))},
        {KaAny(CursorType::Default), kText, KaAny(KaString("Default"))},
        {KaAny(static_cast<CursorType>(42)), kText, KaAny(KaString("42"))},
        {KaAny(static_cast<CursorType>(-1)), kText, KaAny(KaString("-1"))},
        {KaAny(KaString(" Hand\t")), kCursor, KaAny(CursorType::Hand)},
        {KaAny(KaString("HAND")), kCursor, KaAny(CursorType::Hand)},
        {KaAny(KaString("I-Beam")), kCursor, KaAny(CursorType::IBeam)},
        {KaAny(KaString("ibeam")), kCursor, KaAny(CursorType::IBeam)},
        {KaAny(KaString("SizeNESW")), kCursor, KaAny(CursorType::SizeNESW)},
        {KaAny(KaString("default")), kCursor, KaAny(CursorType::Default)},
        {KaAny(KaString("7")), kCursor, KaAny(CursorType::SizeWE)},
        {KaAny(KaString("42")), kCursor, KaAny(static_cast<CursorType>(42))},
        {KaAny(CursorType::Wait), kStd, KaAny(std::string("Wait"))},
        {KaAny(std::string(" cross ")), kCursor, KaAny(CursorType::Cross)},
        // 5-8: FocusPolicyEnum.
        {KaAny(FocusPolicyEnum::Strong), kText, KaAny(KaString("Strong"))},
        {KaAny(KaString("No-Focus")), kFocus, KaAny(FocusPolicyEnum::NoFocus)},
        {KaAny(KaString("no_focus")), kFocus, KaAny(FocusPolicyEnum::NoFocus)},
        {KaAny(KaString("NOFOCUS")), kFocus, KaAny(FocusPolicyEnum::NoFocus)},
        {KaAny(FocusPolicyEnum::NoFocus), kStd, KaAny(std::string("NoFocus"))},
        {KaAny(std::string("accept")), kFocus, KaAny(FocusPolicyEnum::Accept)},
        // 9-12: EchoModeEnum.
        {KaAny(EchoModeEnum::PasswordEcho), kText, KaAny(KaString("PasswordEcho"))},
        {KaAny(KaString("PasswordEchoOnEdit")), kEcho, KaAny(EchoModeEnum::PasswordEchoOnEdit)},
        {KaAny(EchoModeEnum::PasswordEcho), kStd, KaAny(std::string("PasswordEcho"))},
        {KaAny(std::string("NoEcho")), kEcho, KaAny(EchoModeEnum::NoEcho)},
        // 13-17: texts.
        {KaAny(abc), kText, KaAny(KaString("abc"))},
        {KaAny(none), kText, KaAny(KaString())},
        {KaAny(std::string("same bytes")), kText, KaAny(KaString("same bytes"))},
        {KaAny(KaString("same bytes")), kStd, KaAny(std::string("same bytes"))},
        {KaAny(KaString("pointer")), "PKc", KaAny(pointerText)},
        {KaAny(KaString(std::string("cut\0here", 8))), "PKc", KaAny(cutText)},
        {KaAny(KaString("ab")), kBytes, KaAny(ByteVector{'a', 'b'})},
        {KaAny(KaString()), kBytes, KaAny(ByteVector{})},
        // 18-23: integers.
        {KaAny(KaString(" 42 ")), "i", KaAny(42)},
        {KaAny(KaString("0b101")), "i", KaAny(5)},
        {KaAny(KaString("2147483648")), "i", KaAny(0)},
        {KaAny(-2147483647 - 1), kText, KaAny(KaString("-2147483648"))},
        {KaAny(0), kText, KaAny(KaString("0"))},
        {KaAny(KaString("9223372036854775807")), "x", KaAny(9223372036854775807LL)},
        {KaAny(KaString("-0x10")), "x", KaAny(-16LL)},
        {KaAny(-9223372036854775807LL - 1), kText, KaAny(KaString("-9223372036854775808"))},
        {KaAny(1234567890123LL), kText, KaAny(KaString("1234567890123"))},
        {KaAny(-7), "x", KaAny(-7LL)},
        {KaAny(2147483648LL), "i", KaAny(0)},
        {KaAny(-2147483649LL), "i", KaAny(0)},
        {KaAny(-2147483648LL), "i", KaAny(-2147483647 - 1)},
        {KaAny(2147483647LL), "i", KaAny(2147483647)},
        // 24-27: floating point.
        {KaAny(KaString("1e3")), "f", KaAny(1000.0f)},
        {KaAny(KaString("0.1")), "f", KaAny(0.1f)},
        {KaAny(0.1f), kText, KaAny(KaString("0.1000000015"))},
        {KaAny(1.0f), kText, KaAny(KaString("1"))},
        {KaAny(fromInteger), kText, KaAny(KaString("123456792"))},
        {KaAny(KaString("0.1")), "d", KaAny(0.10000000149011612)},
        {KaAny(KaString("7")), "d", KaAny(7.0)},
        {KaAny(1.0 / 3), kText, KaAny(KaString("0.333333333333333"))},
        {KaAny(1e16), kText, KaAny(KaString("1e+16"))},
        {KaAny(0.0001), kText, KaAny(KaString("0.0001"))},
        {KaAny(0.00001), kText, KaAny(KaString("1e-05"))},
        {KaAny(-2.5), kText, KaAny(KaString("-2.5"))},
        {KaAny(std::nan("")), kText, KaAny(KaString("nan"))},
        {KaAny(std::numeric_limits<double>::infinity()), kText, KaAny(KaString("inf"))},
        {KaAny(-std::numeric_limits<double>::infinity()), kText, KaAny(KaString("-inf"))},
        // 28-29: truth values.
        {KaAny(KaString("true")), "b", KaAny(true)},
        {KaAny(KaString("True")), "b", KaAny(false)},
        {KaAny(KaString(" true")), "b", KaAny(false)},
        {KaAny(KaString("1")), "b", KaAny(false)},
        {KaAny(KaString("yes")), "b", KaAny(false)},
        {KaAny(true), kText, KaAny(KaString("true"))},
        {KaAny(false), kText, KaAny(KaString("false"))},
        // 30-31: string lists.
        {KaAny(KaString("a, b ,c")), kList, KaAny(StringList{"a", "b", "c"})},
        {KaAny(KaString("a,,b")), kList, KaAny(StringList{"a", "", "b"})},
        {KaAny(KaString("a,")), kList, KaAny(StringList{"a"})},
        {KaAny(KaString(",")), kList, KaAny(StringList{""})},
        {KaAny(KaString(" \t,x")), kList, KaAny(StringList{"", "x"})},
        {KaAny(KaString()), kList, KaAny(StringList{})},
        {KaAny(StringList{"a", " b "}), kText, KaAny(KaString("a, b "))},
        {KaAny(StringList{"x,y"}), kText, KaAny(KaString("x,y"))},
        {KaAny(StringList{}), kText, KaAny(KaString())},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + describe(row.input) + " -> " + row.target);
        ASSERT_TRUE(row.input.canConvert(row.target));
        const KaAny result = row.input.convert(row.target);
        EXPECT_TRUE(sameValue(result, row.expected)) << describe(result) << " expected " << describe(row.expected);
    }
}

TEST(KaAnyConversionTest, EnumerationParserFallsBackAndLogsTheFailedNumber) {
    struct Row {
        KaAny input;
        std::string target;
        int expected;
        std::string logged; // the number reader's failure line, quoting the prepared text
    };
    const std::vector<Row> rows = {
        {KaAny(KaString("pointer")), kCursor, 10, "Invalid int conversion in KaString: pointer"},
        {KaAny(KaString("")), kFocus, 0, "Invalid int conversion in KaString: "},
        {KaAny(KaString("Password")), kEcho, 0, "Invalid int conversion in KaString: password"},
        {KaAny(std::string("  Spin ")), kCursor, 10, "Invalid int conversion in KaString: spin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        KaAnyLogCapture capture;
        const KaAny result = row.input.convert(row.target);
        ASSERT_EQ(result.typeName(), row.target);
        int value = 0;
        std::memcpy(&value, result.data(), sizeof value);
        EXPECT_EQ(value, row.expected);
        EXPECT_EQ(capture.messages("ka.core.types.kastring"), std::vector<std::string>{row.logged});
    }
}

TEST(KaAnyConversionTest, NumberToTextRoundTripKeepsOutOfRangeEnumerationValues) {
    const KaAny parsed = KaAny(KaString("42")).convert(kCursor);
    EXPECT_EQ(parsed.toString(), "42");
    EXPECT_EQ(KaAny(StringList{"x,y"}).convert(kText).convert(kList).get<StringList>(), (StringList{"x", "y"}));
}

TEST(KaAnyConversionTest, TextPointerStaysValidUntilTheSameThreadConvertsAgain) {
    const KaAny first = KaAny(KaString("main thread")).convert("PKc");
    const char* pointer = first.get<const char*>();
    std::string seenOnOtherThread;
    std::thread other([&seenOnOtherThread] {
        const KaAny converted = KaAny(KaString("other thread")).convert("PKc");
        seenOnOtherThread = converted.get<const char*>();
    });
    other.join();
    EXPECT_EQ(seenOnOtherThread, "other thread");
    EXPECT_STREQ(pointer, "main thread");
    // The converted value itself does not own the text, only the pointer object.
    EXPECT_STREQ(KaAny(first).get<const char*>(), "main thread");
}

TEST(KaAnyConversionTest, RegisteringAPairAgainUsesTheLastFunctionAndListsItTwice) {
    const std::string celsius = KaAny::typeNameOf<Celsius>();
    const std::string fahrenheit = KaAny::typeNameOf<Fahrenheit>();
    auto listed = [&] {
        const auto& rules = KaAny::getConversionRules();
        auto found = rules.find(celsius);
        return found == rules.end()
                   ? std::size_t{0}
                   : static_cast<std::size_t>(std::count(found->second.begin(), found->second.end(), fahrenheit));
    };
    const std::size_t before = listed();

    KaAny::registerConversion<Celsius, Fahrenheit>([](const Celsius&) { return Fahrenheit{-1}; });
    KaAny::registerConversion<Celsius, Fahrenheit>([](const Celsius& c) { return Fahrenheit{c.degrees * 9 / 5 + 32}; });
    EXPECT_EQ(listed(), before + 2);

    const KaAny boiling{Celsius{100}};
    EXPECT_TRUE(boiling.canConvert(fahrenheit));
    EXPECT_EQ(boiling.convert(fahrenheit).get<Fahrenheit>().degrees, 212.0);

    // One direction only.
    const KaAny back{Fahrenheit{32}};
    EXPECT_FALSE(back.canConvert(celsius));
    EXPECT_FALSE(KaAny::getConversionRules().contains(fahrenheit));
    KaAnyLogCapture capture;
    EXPECT_TRUE(back.convert(celsius).typeName().empty());
    EXPECT_EQ(capture.messages("ka.core.types.kaany").size(), 1u);
}

TEST(KaAnyConversionTest, StoredConverterChecksItsArgumentAndFunction) {
    KaAny::registerConversion<Celsius, Fahrenheit>([](const Celsius& c) { return Fahrenheit{c.degrees}; });
    const KaAny::Converter& converter =
        KaAny::getConverters().at({KaAny::typeNameOf<Celsius>(), KaAny::typeNameOf<Fahrenheit>()});
    try {
        (void)converter(KaAny(5));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Type mismatch in KaAny::get");
    }

    KaAny::registerConversion<Celsius, Kelvin>(std::function<Kelvin(const Celsius&)>());
    EXPECT_THROW((void)KaAny(Celsius{1}).convert(KaAny::typeNameOf<Kelvin>()), std::bad_function_call);
}

TEST(KaAnyConversionTest, StringSerializationRegistersTextFormsBothWays) {
    KaAny::registerStringSerialization<Mode>([](const Mode& mode) { return KaString(mode == Mode::On ? "On" : "Off"); },
                                             [](const KaString& text) { return text == "On" ? Mode::On : Mode::Off; });
    const std::string mode = KaAny::typeNameOf<Mode>();
    const KaAny on{Mode::On};
    EXPECT_TRUE(on.canConvert(kText));
    EXPECT_TRUE(on.canConvert(kStd));
    EXPECT_FALSE(on.canConvert("i"));
    EXPECT_FALSE(on.canConvert("PKc"));
    EXPECT_EQ(on.toString(), "On");
    EXPECT_EQ(on.convert(kStd).get<std::string>(), "On");
    EXPECT_EQ(KaAny(KaString("On")).convert(mode).get<Mode>(), Mode::On);
    EXPECT_EQ(KaAny(std::string("On")).convert(mode).get<Mode>(), Mode::On);
    EXPECT_EQ(KaAny(std::string("x")).convert(mode).get<Mode>(), Mode::Off);
}

TEST(KaAnyConversionTest, ReadingsUseRegisteredConversionsForOtherTypes) {
    KaAny::registerConversion<Gauge, bool>([](const Gauge& g) { return g.level > 0; });
    KaAny::registerConversion<Gauge, int>([](const Gauge& g) { return g.level * 10; });
    KaAny::registerConversion<Gauge, double>([](const Gauge& g) { return g.level / 4.0; });
    const KaAny gauge{Gauge{3}};
    EXPECT_TRUE(gauge.toBool());
    bool ok = false;
    EXPECT_EQ(gauge.toInt(&ok), 30);
    EXPECT_TRUE(ok);
    EXPECT_EQ(gauge.toDouble(), 0.75);
    EXPECT_FALSE(KaAny(Gauge{0}).toBool());
    EXPECT_EQ(gauge.toString(), "");
}

namespace kaany_scratch {
struct Faulty {
    int code = 0;
};
struct Misfit {
    int code = 0;
};
struct Hollow {
    int code = 0;
};
} // namespace kaany_scratch

// The views turn every painted value into text, so a faulty text conversion
// must give the empty text instead of an exception.
TEST(KaAnyConversionTest, ToStringNeverThrowsOnFaultyTextConversions) {
    using kaany_scratch::Faulty;
    using kaany_scratch::Hollow;
    using kaany_scratch::Misfit;
    KaAny::registerConversion<Faulty, KaString>(
        [](const Faulty&) -> KaString { throw std::runtime_error("converter failed"); });
    KaAny::registerConversion<Hollow, KaString>(std::function<KaString(const Hollow&)>());
    // A rule whose converter answers a value that is not text.
    const std::string misfit = KaAny::typeNameOf<Misfit>();
    KaAny::getConversionRules()[misfit].push_back(kText);
    KaAny::getConverters().insert_or_assign(KaAny::TypePair(misfit, kText), [](const KaAny&) { return KaAny(5); });

    KaString text("unchanged");
    EXPECT_NO_THROW(text = KaAny(Faulty{1}).toString());
    EXPECT_EQ(text, "");
    text = "unchanged";
    EXPECT_NO_THROW(text = KaAny(Hollow{1}).toString());
    EXPECT_EQ(text, "");
    text = "unchanged";
    EXPECT_NO_THROW(text = KaAny(Misfit{1}).toString());
    EXPECT_EQ(text, "");
    // The ordinary forms are unchanged.
    EXPECT_EQ(KaAny(KaString("plain")).toString(), "plain");
    EXPECT_EQ(KaAny().toString(), "");
}
