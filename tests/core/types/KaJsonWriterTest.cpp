/*
 * Checks the text that KaJsonDocument writes, in compact and in indented form, and then the way
 * back through loadFromJson. Small helpers build values and wrap them in a document, so a case can
 * go from a value straight to the expected literal. The round-trip cases write a document, load
 * the text into a second one and compare the two. Document equality works on compact texts, so a
 * change to the number format alters both the output and which documents count as equal.
 */
#include "core/types/KaJsonDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_json_writer_test {

using Format = KaJsonDocument::JsonFormat;

namespace {

// The value is wrapped in a temporary document and no key is passed, so scalars and strings come
// out in plain form.
KaString compact(const KaJsonValue& value) {
    return KaJsonDocument(value).toJson(Format::Compact);
}

KaString indented(const KaJsonValue& value) {
    return KaJsonDocument(value).toJson(Format::Indented);
}

// {"a": 1, "b": [true, "x"], "c": {}}
KaJsonValue sampleObject() {
    KaJsonObject object;
    // The names go in already sorted, so this sample does not show which order the writer uses.
    // The test with a key does: it inserts flag before count and expects count first.
    object["a"] = 1;
    object["b"] = KaJsonArray{KaJsonValue(true), KaJsonValue("x")};
    object["c"] = KaJsonObject();
    return KaJsonValue(object);
}

// Wraps a Null value in the given number of one-element arrays, from the inside out: 0 gives null
// and 2 gives [[null]]. The Null in the middle is not a container, so the text has exactly one
// bracket pair per level until the writer's depth bound cuts it off.
KaJsonValue nestedArrays(int levels) {
    KaJsonValue value;
    for (int i = 0; i < levels; ++i) {
        KaJsonArray array;
        array.push_back(std::move(value));
        value = KaJsonValue(std::move(array));
    }
    return value;
}

} // namespace

// A scalar has no inner layout, so both formats must give the same text for it.
TEST(KaJsonWriterTest, ScalarForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        KaJsonValue value;
        std::string expected;
    };
    // Doubles are written with six significant digits, which is why 3.14159265 becomes 3.14159 and
    // 1234567.5 becomes 1.23457e+06. A whole double inside the signed 64-bit range is written as
    // an integer instead, so 1e15 keeps its sixteen digits and -0.0 loses its sign. The range is
    // uneven: -9223372036854775808.0 still fits, while the same number without the minus is one
    // too large.
    const std::vector<Case> cases = {
        {KaJsonValue(), "null"},
        {KaJsonValue(true), "true"},
        {KaJsonValue(false), "false"},
        {KaJsonValue(0), "0"},
        {KaJsonValue(-42), "-42"},
        {KaJsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {KaJsonValue(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {KaJsonValue(0.5), "0.5"},
        {KaJsonValue(0.1), "0.1"},
        {KaJsonValue(1e-7), "1e-07"},
        {KaJsonValue(0.0000125), "1.25e-05"},
        {KaJsonValue(3.14159265), "3.14159"},
        {KaJsonValue(-2.5), "-2.5"},
        {KaJsonValue(1234567.5), "1.23457e+06"},
        {KaJsonValue(123456.5), "123456"},
        {KaJsonValue(123.0), "123"},
        {KaJsonValue(2.0), "2"},
        {KaJsonValue(-0.0), "0"},
        {KaJsonValue(1e15), "1000000000000000"},
        {KaJsonValue(-9223372036854775808.0), "-9223372036854775808"},
        // Whole numbers beyond the 64-bit range take the general form.
        {KaJsonValue(9223372036854775808.0), "9.22337e+18"},
        {KaJsonValue(1e20), "1e+20"},
        {KaJsonValue(-1e20), "-1e+20"},
        {KaJsonValue(1.7976931348623157e308), "1.79769e+308"},
        // JSON has no NaN or infinities.
        {KaJsonValue(nan), "null"},
        {KaJsonValue(inf), "null"},
        {KaJsonValue(-inf), "null"},
        {KaJsonValue(""), "\"\""},
        {KaJsonValue("line\nquote\"slash/back\\tab\t\x01"), "\"line\\nquote\\\"slash/back\\\\tab\\t\\u0001\""},
        {KaJsonValue("\xC3\xA9"), "\"\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact(c.value), c.expected);
        EXPECT_EQ(indented(c.value), c.expected);
    }
}

TEST(KaJsonWriterTest, CompactAndIndentedContainers) {
    // The compact form has no space after a comma but keeps the one after a colon.
    EXPECT_EQ(compact(sampleObject()), "{\"a\": 1,\"b\": [true,\"x\"],\"c\": {}}");
    EXPECT_EQ(indented(sampleObject()), "{\n"
                                        "  \"a\": 1,\n"
                                        "  \"b\": [\n"
                                        "    true,\n"
                                        "    \"x\"\n"
                                        "  ],\n"
                                        "  \"c\": {}\n"
                                        "}");

    // Covers containers inside an array, where each level adds two spaces, and a member name with
    // a quote in it, which must be escaped as a string value would be.
    const KaJsonValue arrays(KaJsonArray{KaJsonValue(KaJsonArray{KaJsonValue(1), KaJsonValue(KaJsonArray())}),
                                         KaJsonValue(KaJsonObject{{"k\"ey", KaJsonValue(2.5)}})});
    EXPECT_EQ(compact(arrays), "[[1,[]],{\"k\\\"ey\": 2.5}]");
    EXPECT_EQ(indented(arrays), "[\n"
                                "  [\n"
                                "    1,\n"
                                "    []\n"
                                "  ],\n"
                                "  {\n"
                                "    \"k\\\"ey\": 2.5\n"
                                "  }\n"
                                "]");

    // Empty containers stay on one line even when indented, and a document built without a value
    // is written as null.
    for (Format format : {Format::Compact, Format::Indented}) {
        EXPECT_EQ(KaJsonDocument(KaJsonObject()).toJson(format), "{}");
        EXPECT_EQ(KaJsonDocument(KaJsonValue(KaJsonArray())).toJson(format), "[]");
        EXPECT_EQ(KaJsonDocument().toJson(format), "null");
    }
    // Only the value 1 selects indentation.
    EXPECT_EQ(KaJsonDocument(sampleObject()).toJson(static_cast<Format>(2)), compact(sampleObject()));
}

TEST(KaJsonWriterTest, GenerateJsonAppendsAtTheGivenDepth) {
    KaString output = "x=";
    // The last two arguments switch indentation on and set the depth of the container. At depth 1
    // its element is indented by (1 + 1) * 2 = 4 spaces and its closing bracket by 2. The opening
    // bracket gets none, because it continues whatever the output already holds, here "x=".
    KaJsonDocument::generateJson(KaJsonValue(KaJsonArray{KaJsonValue(1)}), output, true, 1);
    EXPECT_EQ(output, "x=[\n    1\n  ]");
}

TEST(KaJsonWriterTest, WrittenDocumentsParseBackEqual) {
    const std::vector<std::string> texts = {
        R"({"a": [1, -2.5, 1e-07, "text", "line\n\"q\"", null, true, false, {}, []], "b": {"c": {"d": "\u00e9"}}})",
        R"([[], [[]], {"": ""}, "\u0001\u001f", 9223372036854775807, -9223372036854775808])",
        R"("just a string")",
        "1.5e300",
        "{}",
    };
    for (const std::string& text : texts) {
        KaJsonDocument original;
        KaString error;
        ASSERT_TRUE(original.loadFromJson(KaString(text), error)) << error;
        for (Format format : {Format::Compact, Format::Indented}) {
            KaJsonDocument again;
            ASSERT_TRUE(again.loadFromJson(original.toJson(format), error)) << error;
            EXPECT_TRUE(again == original) << original.toJson(format);
        }
    }

    // Values that JSON cannot hold still give text that reads back.
    KaJsonObject odd;
    odd["nan"] = std::nan("");
    // This number is whole but far beyond 64 bits, so it takes the exponent form. One significant
    // digit is enough to get exactly the same double back.
    odd["huge"] = 1e300;
    // Fifty levels more than the writer emits. The excess is cut to null, which keeps the text
    // within what loadFromJson accepts.
    odd["deep"] = nestedArrays(KaJsonDocument::maxNestingDepth + 50);
    KaJsonDocument written(odd);
    KaJsonDocument read;
    KaString error;
    EXPECT_TRUE(read.loadFromJson(written.toJson(), error)) << error;
    EXPECT_EQ(read.root().objectValue()["nan"].kind(), KaJsonValue::Kind::Null);
    EXPECT_EQ(read.root().objectValue()["huge"].doubleValue(), 1e300);
}

// The bound counts containers, not values: maxNestingDepth arrays are written in full, and a
// scalar inside the last one still appears.
TEST(KaJsonWriterTest, ContainersBeyondTheDepthBoundAreWrittenAsNull) {
    const int depth = KaJsonDocument::maxNestingDepth;
    const std::string deepest = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(compact(nestedArrays(depth)), std::string(depth, '[') + "null" + std::string(depth, ']'));
    // One level more gives the same text as the line before, but for another reason: the null now
    // stands for the array that was cut off, not for the Null value inside it.
    EXPECT_EQ(compact(nestedArrays(depth + 1)), std::string(depth, '[') + "null" + std::string(depth, ']'));

    // Builds the deepest value that is still written whole. There are depth - 1 arrays around a
    // Null, and the loop walks down through each first element until it reaches the array holding
    // that Null. Putting an empty array in its place gives exactly depth containers, so the bound
    // must not turn the innermost one into null.
    KaJsonValue innermostEmpty = nestedArrays(depth - 1);
    KaJsonValue* cursor = &innermostEmpty;
    while (!cursor->arrayValue()[0].isNull())
        cursor = &(*cursor->mutableArray())[0];
    (*cursor->mutableArray())[0] = KaJsonArray();
    EXPECT_EQ(compact(innermostEmpty), deepest);
}

// Two documents are equal when their compact texts are. So 2 equals 2.0, and 1.0000001 equals
// 1.0000002 because six digits leave "1" for both, while the string "1" differs from the number 1
// by its quotes.
TEST(KaJsonWriterTest, EqualityComparesCompactTexts) {
    EXPECT_TRUE(KaJsonDocument(KaJsonValue(2)) == KaJsonDocument(KaJsonValue(2.0)));
    EXPECT_TRUE(KaJsonDocument(KaJsonValue(1.0000001)) == KaJsonDocument(KaJsonValue(1.0000002)));
    EXPECT_FALSE(KaJsonDocument(KaJsonValue(1)) == KaJsonDocument(KaJsonValue(1.5)));
    EXPECT_FALSE(KaJsonDocument(KaJsonValue("1")) == KaJsonDocument(KaJsonValue(1)));
    EXPECT_TRUE(KaJsonDocument(sampleObject()) == KaJsonDocument(sampleObject()));
    EXPECT_TRUE(KaJsonDocument() == KaJsonDocument());
}

TEST(KaJsonWriterTest, KeyEncryptsScalarsAndStringsButNotNamesOrNull) {
    const KaString key = "writer key";
    KaJsonObject object;
    object["flag"] = true;
    object["count"] = 5;
    object["ratio"] = 0.25;
    object["name"] = "value";
    object["none"] = KaJsonValue();
    object["list"] = KaJsonArray{KaJsonValue(false)};
    const KaJsonDocument document(object);

    // A string keeps its quotes around the encrypted content, whereas numbers and booleans are
    // encrypted as their plain JSON text and stand without quotes. The members follow in name
    // order, not in the order they were added above. The comparison relies on encryptAES giving
    // the same result for the same text and key.
    const std::string expected =
        "{\"count\": " + KaString("5").encryptAES(key) + ",\"flag\": " + KaString("true").encryptAES(key) +
        ",\"list\": [" + KaString("false").encryptAES(key) + "],\"name\": \"" + KaString("value").encryptAES(key) +
        "\",\"none\": null,\"ratio\": " + KaString("0.25").encryptAES(key) + "}";
    const KaString written = document.toJson(Format::Compact, key);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.find("value"), std::string::npos);

    KaJsonDocument read;
    KaString error;
    ASSERT_TRUE(read.loadFromJson(written, error, key)) << error;
    const KaJsonObject& o = read.root().objectValue();
    EXPECT_TRUE(o["flag"].boolValue());
    EXPECT_EQ(o["count"].intValue(), 5);
    EXPECT_EQ(o["ratio"].doubleValue(), 0.25);
    EXPECT_EQ(o["name"].stringValue(), "value");
    EXPECT_FALSE(o["list"].arrayValue()[0].boolValue());
    // The value false alone would not show that the type survived, so the kind is checked as well.
    EXPECT_EQ(o["list"].arrayValue()[0].kind(), KaJsonValue::Kind::Bool);
    // Null is written in the clear and read back as Null.
    ASSERT_TRUE(o.contains("none"));
    EXPECT_EQ(o["none"].kind(), KaJsonValue::Kind::Null);
    EXPECT_TRUE(read == document);
}

// Every double the writer prints reads back as the number of that text, the
// smallest normal and the subnormals included, plainly and with a key.
TEST(KaJsonWriterTest, DoublesAtTheEndsOfTheRangeReadBack) {
    // For a double, min() is the smallest positive normal number, not the most negative one. The
    // nextafter calls step to its neighbours, and the one towards zero is the largest subnormal.
    const double smallestNormal = std::numeric_limits<double>::min();
    const std::vector<double> values = {smallestNormal,
                                        -smallestNormal,
                                        std::nextafter(smallestNormal, 1.0),
                                        std::nextafter(smallestNormal, 0.0),
                                        std::numeric_limits<double>::denorm_min(),
                                        -std::numeric_limits<double>::denorm_min(),
                                        1e-310,
                                        std::numeric_limits<double>::max(),
                                        -std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::epsilon()};
    for (const KaString& key : {KaString(), KaString("k")}) {
        for (double number : values) {
            // The number is placed in an array so that it is read back as an element of a
            // container, not as the whole document.
            const KaString text = KaJsonDocument(KaJsonArray{KaJsonValue(number)}).toJson(Format::Compact, key);
            KaJsonDocument read;
            KaString error;
            ASSERT_TRUE(read.loadFromJson(text, error, key)) << text << ": " << error;
            const KaJsonValue& back = read.root().arrayValue()[0];
            // The kind must be settled before the division, so that a number read back as another
            // type stops the test here. Six significant digits are off by at most 5 parts in a
            // million, within the tolerance of 1e-5.
            ASSERT_EQ(back.kind(), KaJsonValue::Kind::Double) << text;
            // The six significant digits of the written text.
            EXPECT_NEAR(back.doubleValue() / number, 1.0, 1e-5) << text;
        }
    }
    // The exact value is about 2.2250738585e-308, so rounding to six digits gives a number
    // slightly below it. The text of the smallest normal double therefore denotes a subnormal,
    // which the reader has to accept.
    EXPECT_EQ(compact(KaJsonValue(smallestNormal)), "2.22507e-308");
}

} // namespace ka_json_writer_test
