/*
 * Feeds JSON texts to KaJsonDocument and compares exact error messages, value kinds, decoded
 * strings, member order and the effect of a key. Most tests go through two helpers: parsed()
 * expects success and hands back the root, while errorOf() expects failure and hands back the
 * message. Tests that need a key, or the root left behind by a load, call loadFromJson themselves.
 * Where such a test reuses one document, root and error carry over from load to load, so the order
 * of its steps matters. Some tests also hold a KaJsonLogLines while they parse, to check what was
 * logged in that time.
 */
#include "core/types/KaJsonDocument.h"

#include "support/KaJsonTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using Kind = KaJsonValue::Kind;

namespace {

// The log categories that the counts below filter on. stringCategory is only ever expected to have
// no lines, so if that category were renamed elsewhere, its checks would still pass; keep the two
// in step.
const char* const documentCategory = "ka.core.types.kajsondocument";
const char* const stringCategory = "ka.core.types.kastring";

// Also demands a Null root, so it does not fit input whose only fault is text after the value:
// there the load fails but the parsed root stays. Such cases call loadFromJson directly.
KaString errorOf(const std::string& text) {
    KaJsonDocument document;
    KaString error;
    EXPECT_FALSE(document.loadFromJson(KaString(text), error)) << text;
    EXPECT_EQ(document.root().kind(), Kind::Null) << text;
    return error;
}

// Uses EXPECT because ASSERT needs a function that returns void; after a failure the caller still
// gets the root. The root is returned by value, since the document ends with this call.
KaJsonValue parsed(const std::string& text) {
    KaJsonDocument document;
    KaString error;
    EXPECT_TRUE(document.loadFromJson(KaString(text), error)) << text << ": " << error;
    EXPECT_EQ(error, "");
    return document.root();
}

} // namespace

TEST(KaJsonParserTest, ErrorTextsNameTheFaultItsIndexAndTheNearbyText) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Indexes count bytes from 0. Mostly they name the faulty byte, or the end of the text when
    // input runs out: the second comma of [1,,2] is at 3. A literal is read as a whole run of
    // letters first, so [falsey] gives 7, the place after the run. A number that is well formed
    // but out of range is reported where it starts, so 1e400 gives 0.
    const std::vector<Case> cases = {
        {"", "Unexpected end of JSON input (index 0) near \"\""},
        {"  \n", "Unexpected end of JSON input (index 3) near \"  \n\""},
        {"{\"a\": ", "Unexpected end of JSON input (index 6) near \"{\"a\": \""},
        {"abc", "Invalid JSON token (index 0) near \"abc\""},
        {"True", "Invalid JSON token (index 0) near \"True\""},
        {"[1,,2]", "Invalid JSON token (index 3) near \"[1,,2]\""},
        {"[,]", "Invalid JSON token (index 1) near \"[,]\""},
        {"\xEF\xBB", "Invalid JSON token (index 0) near \"\xEF\xBB\""},
        {"tru", "Invalid boolean literal (index 3) near \"tru\""},
        {"[falsey]", "Invalid boolean literal (index 7) near \"[falsey]\""},
        {"nul", "Invalid literal, expected 'null' (index 3) near \"nul\""},
        {"-", "Expected digit in number literal (index 1) near \"-\""},
        {"[-a]", "Expected digit in number literal (index 2) near \"[-a]\""},
        {"01", "Leading zeros are not allowed in JSON numbers (index 1) near \"01\""},
        {"-012", "Leading zeros are not allowed in JSON numbers (index 2) near \"-012\""},
        {"1.", "Expected digit after decimal point (index 2) near \"1.\""},
        {"1.e5", "Expected digit after decimal point (index 2) near \"1.e5\""},
        {"1e", "Expected digit in exponent (index 2) near \"1e\""},
        {"1e+", "Expected digit in exponent (index 3) near \"1e+\""},
        {"1e400", "Invalid floating-point number (index 0) near \"1e400\""},
        {"99999999999999999999", "Invalid integer number (index 0) near \"99999999999999999999\""},
        {"-9223372036854775809", "Invalid integer number (index 0) near \"-9223372036854775809\""},
        {"[", "Unterminated JSON array (index 1) near \"[\""},
        {"[1,", "Unterminated JSON array (index 3) near \"[1,\""},
        {"[1 ", "Unterminated JSON array (index 3) near \"[1 \""},
        {"[1 2]", "Expected ',' or ']' in array (index 3) near \"[1 2]\""},
        {"{", "Unterminated JSON object (index 1) near \"{\""},
        {"{\"a\":1", "Unterminated JSON object (index 6) near \"{\"a\":1\""},
        {"{\"a\":1,", "Unterminated JSON object (index 7) near \"{\"a\":1,\""},
        {"{1:2}", "Expected string key in object (index 1) near \"{1:2}\""},
        {"{,}", "Expected string key in object (index 1) near \"{,}\""},
        {"{\"a\" 1}", "Expected ':' after object key (index 5) near \"{\"a\" 1}\""},
        {"{\"a\"", "Expected ':' after object key (index 4) near \"{\"a\"\""},
        {"{\"a\":1 \"b\":2}", "Expected ',' or '}' in object (index 7) near \"{\"a\":1 \"b\":2}\""},
        {"\"abc", "Unterminated string literal (index 4) near \"\"abc\""},
        {"{\"ab", "Unterminated string literal (index 4) near \"{\"ab\""},
        {"\"a\tb\"", "Unescaped control character in string (index 2) near \"\"a\tb\"\""},
        {"\"abc\\", "Invalid escape sequence in string (index 5) near \"\"abc\\\""},
        {"\"\\x\"", "Invalid escape character in string (index 2) near \"\"\\x\"\""},
        {"\"\\u12\"", "Incomplete Unicode escape sequence (index 3) near \"\"\\u12\"\""},
        {"\"\\u12G4\"", "Invalid hex digit in Unicode escape (index 5) near \"\"\\u12G4\"\""},
        {"\"\\uDC00\"", "Unexpected low surrogate without leading high surrogate (index 7) near \"\"\\uDC00\"\""},
        {"\"\\uD800x\"", "Missing low surrogate after high surrogate (index 7) near \"\"\\uD800x\"\""},
        {"\"\\uD800\\n\"", "Missing low surrogate after high surrogate (index 7) near \"\"\\uD800\\n\"\""},
        {"\"\\uD800\\u0041\"", "Invalid low surrogate in Unicode escape (index 13) near \"\"\\uD800\\u0041\"\""},
        {"\"\\uDBFF\\uD800\"", "Invalid low surrogate in Unicode escape (index 13) near \"\"\\uDBFF\\uD800\"\""},
        {"\"\\uD800\\u00", "Incomplete Unicode escape sequence (index 9) near \"\"\\uD800\\u00\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.input), c.expected) << "input: " << c.input;
}

TEST(KaJsonParserTest, ExcerptIsCutTwentyBytesAroundTheIndex) {
    // 63 bytes: "[" then thirty "1," then "x]"; the bad token is at index 61.
    std::string nearEnd = "[";
    for (int i = 0; i < 30; ++i)
        nearEnd += "1,";
    nearEnd += "x]";
    // The excerpt starts at 61 - 20 = 41. Its end, 61 + 20 = 81, lies past the text and is clipped
    // to 63, which leaves 22 bytes.
    EXPECT_EQ(errorOf(nearEnd), "Invalid JSON token (index 61) near \"" + nearEnd.substr(41) + "\"");

    // The bad token at index 1 of a 62-byte text: bytes 0 to 20.
    std::string nearStart = "[x";
    for (int i = 0; i < 30; ++i)
        nearStart += ",1";
    // The start, 1 - 20, is clipped to 0 and the end is 1 + 20 = 21, so 21 bytes are shown.
    EXPECT_EQ(errorOf(nearStart), "Invalid JSON token (index 1) near \"[x,1,1,1,1,1,1,1,1,1,\"");

    // In the middle: twenty bytes on each side.
    const std::string middle = std::string(30, ' ') + "@" + std::string(30, ' ');
    // The excerpt is the half-open range from 10 to 50, so the byte at the index counts as the
    // first of the twenty that follow and only 19 spaces come after it. The leading spaces are
    // skipped as white space, which is why the fault lies at the @.
    EXPECT_EQ(errorOf(middle),
              "Invalid JSON token (index 30) near \"" + std::string(20, ' ') + "@" + std::string(19, ' ') + "\"");
}

TEST(KaJsonParserTest, AcceptsTrailingCommasAndKeepsMembersSortedWithLastDuplicate) {
    const KaJsonValue root = parsed("  {\"b\": 1, \"a\": [true, null, -0.5e1], }");
    ASSERT_EQ(root.kind(), Kind::Object);
    const KaJsonObject& object = root.objectValue();
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->first, "a");
    const KaJsonArray& array = object["a"].arrayValue();
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0].kind(), Kind::Bool);
    EXPECT_EQ(array[1].kind(), Kind::Null);
    EXPECT_EQ(array[2].kind(), Kind::Double);
    EXPECT_EQ(array[2].doubleValue(), -5.0);
    EXPECT_EQ(object["b"].intValue(), 1);

    EXPECT_EQ(parsed("[1,2,]").arrayValue().size(), 2u);
    EXPECT_EQ(parsed("[]").arrayValue().size(), 0u);
    EXPECT_EQ(parsed("{ }").objectValue().size(), 0u);
    EXPECT_EQ(parsed("{\"a\":1,\"a\":2}").objectValue()["a"].intValue(), 2);
    EXPECT_EQ(parsed("{\"\":1}").objectValue()[""].intValue(), 1);
}

TEST(KaJsonParserTest, NumbersAndLiterals) {
    struct Case {
        std::string input;
        Kind kind;
        std::int64_t integer;
        double number;
    };
    // The text decides the kind: a fraction or an exponent gives Double even for a whole value
    // such as 1e2, otherwise it is Int. Each case also checks the accessor of the other kind,
    // which must give 0: 12 has doubleValue() 0, not 12. -0 is an Int and loses its sign.
    const std::vector<Case> cases = {
        {"0", Kind::Int, 0, 0},
        {"-0", Kind::Int, 0, 0},
        {"12", Kind::Int, 12, 0},
        {"-9223372036854775808", Kind::Int, std::numeric_limits<std::int64_t>::min(), 0},
        {"9223372036854775807", Kind::Int, std::numeric_limits<std::int64_t>::max(), 0},
        {"12.0", Kind::Double, 0, 12.0},
        {"1e2", Kind::Double, 0, 100.0},
        {"1E-2", Kind::Double, 0, 0.01},
        {"-0.0", Kind::Double, 0, -0.0},
        {"0e+1", Kind::Double, 0, 0.0},
        {"2.5e-3", Kind::Double, 0, 0.0025},
        {"1.7976931348623157e308", Kind::Double, 0, 1.7976931348623157e308},
        {"2.2250738585072014e-308", Kind::Double, 0, 2.2250738585072014e-308},
        {"\v\f 7 \r\n\t", Kind::Int, 7, 0},
    };
    for (const Case& c : cases) {
        const KaJsonValue value = parsed(c.input);
        EXPECT_EQ(value.kind(), c.kind) << c.input;
        EXPECT_EQ(value.intValue(), c.integer) << c.input;
        EXPECT_EQ(value.doubleValue(), c.number) << c.input;
    }
    EXPECT_EQ(parsed("true").kind(), Kind::Bool);
    EXPECT_TRUE(parsed("true").boolValue());
    EXPECT_FALSE(parsed("[false]").arrayValue()[0].boolValue());
    EXPECT_EQ(parsed("null").kind(), Kind::Null);
}

// Short decimals take a shortcut of one multiplication or division; at and
// past its limits (15 digits, powers of ten beyond 10^22, zero) strtod decides.
// Either way every double is the one strtod reads, to the last bit.
TEST(KaJsonParserTest, DecimalsReadExactlyAsStrtodAtTheShortcutLimits) {
    // Some values lie on both sides of a limit: 1e22 is the largest power of ten that a double
    // holds exactly, and 1e23 has to be rounded. 9007199254740993 is 2^53 + 1, which no double can
    // hold, so it is rounded as well.
    const char* const decimals[] = {"0.1",
                                    "-0.3",
                                    "123456789012345.0",
                                    "1234567890123456.0",
                                    "9007199254740993.0",
                                    "1e22",
                                    "1e23",
                                    "1e-22",
                                    "3e-23",
                                    "4.35e22",
                                    "0.000001e-16",
                                    "1.5e-7",
                                    "12345.6789e18",
                                    "-8.25e-3",
                                    "0.0",
                                    "-0.0e5",
                                    "7e100000",
                                    "2e-400",
                                    "5e-324",
                                    "1.7976931348623157e308",
                                    "0.30000000000000004",
                                    "98765.4321e-27"};
    for (const char* text : decimals) {
        const double expected = std::strtod(text, nullptr);
        // 7e100000 overflows, and the parser must reject it rather than store an infinity.
        // Underflow is no error: 2e-400 goes on to the comparison below as 0.
        if (std::isinf(expected)) {
            EXPECT_NE(errorOf(text), "") << text;
            continue;
        }
        const KaJsonValue value = parsed(text);
        ASSERT_EQ(value.kind(), Kind::Double) << text;
        // Needed because -0.0 equals 0.0: without it "-0.0e5" could lose its sign unnoticed.
        EXPECT_EQ(std::signbit(value.doubleValue()), std::signbit(expected)) << text;
        EXPECT_EQ(value.doubleValue(), expected) << text;
    }
    // Integers: 18 digits never overflow; from 19 on the range decides.
    EXPECT_EQ(parsed("999999999999999999").intValue(), 999999999999999999LL);
    EXPECT_EQ(parsed("-999999999999999999").intValue(), -999999999999999999LL);
    EXPECT_EQ(parsed("1000000000000000000").intValue(), 1000000000000000000LL);
    EXPECT_NE(errorOf("9223372036854775808"), "");
    EXPECT_NE(errorOf("-9223372036854775809"), "");
}

TEST(KaJsonParserTest, QuotedScalarsReadAsTheirKinds) {
    KaJsonLogLines log;
    // Inside quotes the rules are looser than for bare numbers: "1." reads as a Double here, while
    // a bare 1. is an error, and a leading zero means octal instead of an error.
    const KaJsonValue root = parsed(R"({"i":"42","d":"4.5","t":"true","f":"false","n":"null","o":"007","oct":"010",
        "nine":"09","neg":"-12","dot":".5","trail":"1.","single":"4.1","m":"-","v":"1.2.3","e":"","s":" 42",
        "x":"12a","big":"99999999999999999999"})");
    const KaJsonObject& o = root.objectValue();
    struct Case {
        const char* name;
        Kind kind;
    };
    // A text that does not fit as a whole stays a String: 09 has a digit that octal lacks, 12a
    // ends in a letter, " 42" starts with a space, 1.2.3 has two points, and a sign alone is no
    // number.
    for (const Case& c : std::vector<Case>{{"i", Kind::Int},
                                           {"d", Kind::Double},
                                           {"t", Kind::Bool},
                                           {"f", Kind::Bool},
                                           {"n", Kind::Null},
                                           {"o", Kind::Int},
                                           {"oct", Kind::Int},
                                           {"nine", Kind::String},
                                           {"neg", Kind::Int},
                                           {"dot", Kind::Double},
                                           {"trail", Kind::Double},
                                           {"single", Kind::Double},
                                           {"m", Kind::String},
                                           {"v", Kind::String},
                                           {"e", Kind::String},
                                           {"s", Kind::String},
                                           {"x", Kind::String},
                                           {"big", Kind::String}})
        EXPECT_EQ(o[c.name].kind(), c.kind) << c.name;
    EXPECT_EQ(o["i"].intValue(), 42);
    // 4.5 is the same in single and double precision. 4.1 is not: its nearest float widens to
    // about 4.0999999, which is what the check further down expects.
    EXPECT_EQ(o["d"].doubleValue(), 4.5);
    EXPECT_TRUE(o["t"].boolValue());
    EXPECT_FALSE(o["f"].boolValue());
    EXPECT_EQ(o["o"].intValue(), 7);
    EXPECT_EQ(o["oct"].intValue(), 8);
    EXPECT_EQ(o["neg"].intValue(), -12);
    EXPECT_EQ(o["dot"].doubleValue(), 0.5);
    EXPECT_EQ(o["trail"].doubleValue(), 1.0);
    // Read through single precision.
    EXPECT_EQ(o["single"].doubleValue(), static_cast<double>(4.1f));
    EXPECT_EQ(o["m"].stringValue(), "-");
    EXPECT_EQ(o["v"].stringValue(), "1.2.3");
    EXPECT_EQ(o["s"].stringValue(), " 42");
    EXPECT_EQ(log.count(stringCategory, ""), 0);
}

// Digit texts that toLongLong cannot read whole and decimals that give no
// finite float keep their text instead of turning into 0 or an infinity.
TEST(KaJsonParserTest, QuotedNumbersThatDoNotReadWholeStayStrings) {
    KaJsonLogLines log;
    // 1e39 is too large for a float, whose limit is about 3.4e38, but not for a double; 1e400 is
    // too large for both. Either way the text must be kept.
    const std::string aboveFloat = "1" + std::string(39, '0') + ".5";
    const std::string aboveDouble = "1" + std::string(400, '0') + ".5";
    const std::vector<std::string> texts = {"09",
                                            "08",
                                            "-09",
                                            "0778",
                                            "99999999999999999999",
                                            "-9223372036854775809",
                                            "01777777777777777777777",
                                            aboveFloat,
                                            aboveDouble};
    for (const std::string& text : texts) {
        const KaJsonValue value = parsed("[\"" + text + "\"]").arrayValue()[0];
        EXPECT_EQ(value.kind(), Kind::String) << text;
        EXPECT_EQ(value.stringValue(), text);
    }
    EXPECT_EQ(log.count(stringCategory, ""), 0);

    // The forms toLongLong reads whole keep their documented values.
    struct Case {
        std::string text;
        std::int64_t value;
    };
    // Octal again: 0777 is 7 * 64 + 7 * 8 + 7 = 511 and -010 is -8. A zero, signed or doubled, is
    // 0, and both ends of the 64-bit range still read whole.
    for (const Case& c : std::vector<Case>{{"007", 7},
                                           {"010", 8},
                                           {"-010", -8},
                                           {"0", 0},
                                           {"-0", 0},
                                           {"00", 0},
                                           {"0777", 511},
                                           {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                                           {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}}) {
        const KaJsonValue value = parsed("[\"" + c.text + "\"]").arrayValue()[0];
        EXPECT_EQ(value.kind(), Kind::Int) << c.text;
        EXPECT_EQ(value.intValue(), c.value) << c.text;
    }
    // This is the largest finite float written out in full, so the limit itself must still be read
    // as a number.
    const KaJsonValue largestFloat = parsed("[\"340282346638528859811704183484516925440.0\"]").arrayValue()[0];
    EXPECT_EQ(largestFloat.doubleValue(), static_cast<double>(std::numeric_limits<float>::max()));
}

// Decimals below the smallest normal double read as their subnormal or zero
// value (the writer prints such values); overflow is still an error.
TEST(KaJsonParserTest, UnderflowingNumbersReadAsTheirValue) {
    struct Case {
        std::string input;
        double number;
    };
    // strtod may set ERANGE for underflow as well as for overflow, so the error code alone cannot
    // tell them apart. -1e-400 keeps its sign as -0.0, and 2.22507e-308 lies just below the
    // smallest normal double, about 2.2250739e-308.
    const std::vector<Case> cases = {
        {"2.22507e-308", 2.22507e-308},
        {"-2.22507e-308", -2.22507e-308},
        {"4.94066e-324", std::numeric_limits<double>::denorm_min()},
        {"1e-310", 1e-310},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
    };
    for (const Case& c : cases) {
        const KaJsonValue value = parsed("[" + c.input + "]").arrayValue()[0];
        EXPECT_EQ(value.kind(), Kind::Double) << c.input;
        EXPECT_EQ(value.doubleValue(), c.number) << c.input;
        EXPECT_EQ(std::signbit(value.doubleValue()), std::signbit(c.number)) << c.input;
    }
    EXPECT_EQ(errorOf("[1e309]"), "Invalid floating-point number (index 1) near \"[1e309]\"");
    EXPECT_EQ(errorOf("-1e400"), "Invalid floating-point number (index 0) near \"-1e400\"");
}

TEST(KaJsonParserTest, StringEscapesDecodeToUtf8) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {"\"raw \xC3\xA9 \x7F \xFF\"", "raw \xC3\xA9 \x7F \xFF"},
        {R"("")", ""},
    };
    for (const Case& c : cases) {
        const KaJsonValue value = parsed(c.input);
        EXPECT_EQ(value.kind(), Kind::String) << c.input;
        EXPECT_EQ(value.stringValue(), c.expected) << c.input;
    }
    // Keys decode the same way and are never classified.
    const KaJsonValue keyed = parsed(R"({"\u00e9": 1, "true": 2})");
    EXPECT_EQ(keyed.objectValue()["\xC3\xA9"].intValue(), 1);
    EXPECT_EQ(keyed.objectValue()["true"].intValue(), 2);
}

TEST(KaJsonParserTest, ByteOrderMarkAndTrailingText) {
    EXPECT_EQ(parsed("\xEF\xBB\xBF{}").kind(), Kind::Object);
    EXPECT_EQ(errorOf("\xEF\xBB\xBF"), "Unexpected end of JSON input (index 3) near \"\xEF\xBB\xBF\"");

    KaJsonDocument document;
    KaString error = "stale";
    EXPECT_FALSE(document.loadFromJson("null   x", error));
    EXPECT_EQ(error, "Unexpected characters at the end of JSON.");
    EXPECT_EQ(document.root().kind(), Kind::Null);

    // The parsed root stays when only trailing text is wrong.
    EXPECT_FALSE(document.loadFromJson("true1", error));
    EXPECT_EQ(error, "Unexpected characters at the end of JSON.");
    // Code that looks at the root after a failed load can therefore find a value there; only the
    // return value and the error tell whether the whole text was good.
    EXPECT_TRUE(document.root().boolValue());
    EXPECT_FALSE(document.loadFromJson("{\"a\":1}}", error));
    EXPECT_EQ(document.root().objectValue()["a"].intValue(), 1);
    // The length 2 makes the null byte part of the text, so it counts as trailing text instead of
    // ending the input.
    EXPECT_FALSE(document.loadFromJson(KaString("1\0", 2), error));

    // A failed load resets a root that an earlier load set, and a good load clears the error.
    EXPECT_FALSE(document.loadFromJson("[1", error));
    EXPECT_EQ(document.root().kind(), Kind::Null);
    EXPECT_TRUE(document.loadFromJson(" [1] \n", error));
    EXPECT_EQ(error, "");
}

TEST(KaJsonParserTest, ParseJsonObjectOrEmpty) {
    // The result gives no sign of failure: broken text, a root of another kind and an empty object
    // look alike to the caller.
    EXPECT_TRUE(parseJsonObjectOrEmpty("null   x").empty());
    EXPECT_TRUE(parseJsonObjectOrEmpty("[1]").empty());
    EXPECT_TRUE(parseJsonObjectOrEmpty("{\"a\":").empty());
    EXPECT_TRUE(parseJsonObjectOrEmpty("").empty());
    // Text after the object does not matter here, since the root is parsed by then and stays, as
    // the test above shows; a byte order mark is skipped too.
    const KaJsonObject object = parseJsonObjectOrEmpty("\xEF\xBB\xBF{\"a\":1} x");
    ASSERT_EQ(object.size(), 1u);
    EXPECT_EQ(object["a"].intValue(), 1);
}

TEST(KaJsonParserTest, ObjectCopiesRootObjectOrLogs) {
    KaJsonDocument document;
    KaString error;
    ASSERT_TRUE(document.loadFromJson("{\"k\":\"v\"}", error));
    {
        KaJsonLogLines log;
        KaJsonObject copy = document.object();
        copy["k"] = "changed";
        EXPECT_EQ(document.root().objectValue()["k"].stringValue(), "v");
        EXPECT_EQ(log.count(documentCategory, "Root is not a JSON object."), 0);
    }
    ASSERT_TRUE(document.loadFromJson("[1]", error));
    KaJsonLogLines log;
    EXPECT_TRUE(document.object().empty());
    EXPECT_EQ(log.count(documentCategory, "Root is not a JSON object."), 1);
}

TEST(KaJsonParserTest, FindCreatesThePathWithEitherSeparator) {
    // Starts from a number, so the first find must turn the root itself into an object.
    KaJsonDocument document(KaJsonValue(3));
    KaJsonValue& inner = document.find("a/b");
    EXPECT_EQ(inner.kind(), Kind::Object);
    EXPECT_TRUE(inner.objectValue().empty());
    EXPECT_EQ(document.toJson(), "{\"a\": {\"b\": {}}}");
    EXPECT_EQ(&document.find("a\\b"), &inner);

    document.find("a\\b") = 5;
    EXPECT_EQ(document.find("a/b").intValue(), 5);

    // A value on the way that is not an object is replaced; the empty path is the root.
    document.find("a/b/c") = "x";
    // b held 5; going through it drops that number and puts an object in its place, so even a find
    // meant for reading changes the document when the path does not fit.
    EXPECT_EQ(document.toJson(), "{\"a\": {\"b\": {\"c\": \"x\"}}}");
    EXPECT_EQ(&document.find(""), &document.root());
    // A trailing separator adds nothing, a leading one names the empty member.
    EXPECT_EQ(&document.find("a/b/"), &document.find("a/b"));
    document.find("/z") = 1;
    EXPECT_EQ(document.root().objectValue()[""].objectValue()["z"].intValue(), 1);
}

TEST(KaJsonParserTest, KeyDecryptsStringsAndTokens) {
    const KaString key = "secret";
    // b, i, d and t are encrypted without quotes, s and q with them. The kind comes from the
    // decrypted text, so the quoted 42 becomes an Int, and a bare text that is no literal or
    // number, like word, becomes a String.
    const std::string text = "{\"b\": " + KaString("true").encryptAES(key) +
                             ", \"i\": " + KaString("-12").encryptAES(key) +
                             ", \"d\": " + KaString("2.5").encryptAES(key) + ", \"s\": \"" +
                             KaString("hello").encryptAES(key) + "\", \"q\": \"" + KaString("42").encryptAES(key) +
                             "\", \"t\": " + KaString("word").encryptAES(key) + ", \"z\": null}";
    KaJsonDocument document;
    KaString error;
    KaJsonLogLines log;
    ASSERT_TRUE(document.loadFromJson(KaString(text), error, key)) << error;
    const KaJsonObject& o = document.root().objectValue();
    EXPECT_TRUE(o["b"].boolValue());
    EXPECT_EQ(o["b"].kind(), Kind::Bool);
    EXPECT_EQ(o["i"].intValue(), -12);
    EXPECT_EQ(o["d"].doubleValue(), 2.5);
    EXPECT_EQ(o["s"].stringValue(), "hello");
    EXPECT_EQ(o["q"].kind(), Kind::Int);
    EXPECT_EQ(o["t"].stringValue(), "word");
    // The writer leaves null unencrypted, so a bare null reads as Null.
    EXPECT_EQ(o["z"].kind(), Kind::Null);
    EXPECT_EQ(log.count(stringCategory, ""), 0);
}

TEST(KaJsonParserTest, KeyReadsPlainTokensAsEmptyStrings) {
    KaJsonDocument document;
    KaString error;
    // Loading plain text with a key succeeds without an error, but true and 12 come out as empty
    // strings, so the return value does not tell whether the text was encrypted.
    ASSERT_TRUE(document.loadFromJson("[true, 12]", error, "k")) << error;
    const KaJsonArray& array = document.root().arrayValue();
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0].kind(), Kind::String);
    EXPECT_EQ(array[0].stringValue(), "");
    EXPECT_EQ(array[1].stringValue(), "");

    // The misplaced bracket is reported as a missing digit here; without a key, [,] above gives
    // "Invalid JSON token".
    EXPECT_FALSE(document.loadFromJson("{\"a\":]}", error, "k"));
    EXPECT_EQ(error, "Expected digit in number literal (index 5) near \"{\"a\":]}\"");
}

// Members are stored sorted by their bytes whatever their order in the text,
// and of a repeated name the value that comes last in the text wins, also
// when other members or escapes lie between the two.
TEST(KaJsonParserTest, MembersInAnyTextOrderAreSortedAndTheLastRepeatWins) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::int64_t>> members;
    };
    const std::vector<Case> cases = {
        {"{\"b\":1,\"a\":2,\"b\":3}", {{"a", 2}, {"b", 3}}},
        {"{\"a\":1,\"b\":2,\"a\":3,\"a\":4}", {{"a", 4}, {"b", 2}}},
        {"{\"ab\":1,\"a\":2,\"\":3}", {{"", 3}, {"a", 2}, {"ab", 1}}},
        {"{\"\\u00e9\":1,\"e\":2,\"a\\\"b\":3}", {{"a\"b", 3}, {"e", 2}, {"\xC3\xA9", 1}}},
        {"{\"a\":1,\"\\u0061\":2,\"a\":3,\"\\u0061\":4}", {{"a", 4}}},
        {"{\"c\":1,\"b\":2,\"a\":3,}", {{"a", 3}, {"b", 2}, {"c", 1}}},
    };
    for (const Case& testCase : cases) {
        const KaJsonValue root = parsed(testCase.text);
        std::vector<std::pair<std::string, std::int64_t>> members;
        for (const auto& [name, value] : root.objectValue())
            members.emplace_back(name, value.intValue());
        EXPECT_EQ(members, testCase.members) << testCase.text;
    }

    // Long objects (sorted otherwise than short ones) and nested objects.
    std::string text = "{";
    KaJsonObject expected;
    for (int i = 99; i >= 0; --i) {
        const std::string name = "k" + std::to_string(i);
        text += "\"" + name + "\":" + std::to_string(i) + ",";
        expected[name.c_str()] = KaJsonValue(i);
    }
    // The members so far each ended in a comma; the repeats of k7 and k50 follow and close the
    // object, 102 members in the text for 100 names. The inner objects are in reverse order, and
    // the expected k7 is parsed from sorted text.
    text += "\"k7\":{\"y\":1,\"x\":[{\"d\":1,\"c\":2}]},\"k50\":-1}";
    expected["k7"] = parsed("{\"x\":[{\"c\":2,\"d\":1}],\"y\":1}");
    expected["k50"] = KaJsonValue(-1);
    const KaJsonValue root = parsed(text);
    EXPECT_EQ(KaJsonDocument(root).toJson(), KaJsonDocument(KaJsonValue(expected)).toJson());
    ASSERT_EQ(root.objectValue().size(), 100u);
    // Byte order, not numeric: k0, k1, k10, k11 and so on, with k2 after k19.
    EXPECT_EQ(root.objectValue().begin()->first, "k0");
    EXPECT_EQ(root.objectValue()["k50"].intValue(), -1);
    EXPECT_EQ(root.objectValue()["k7"].objectValue()["x"].arrayValue()[0].objectValue().begin()->first, "c");
}
