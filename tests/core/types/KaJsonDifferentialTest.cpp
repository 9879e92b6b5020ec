// Generated values against a plain recursive writer that follows the text
// format rule by rule: the fast writer must give the same bytes in both
// formats, and the parser must read them back as the same value (numbers as
// the writer's six significant digits). Copies must write the same text.

#include "core/types/KaJsonDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

namespace {

using Kind = KaJsonValue::Kind;

// Draws random values from one seeded engine, so a failing round comes back on the next run with
// the same standard library; the distributions may give other numbers with another one. Each draw
// moves random_ on, so adding or reordering a pick changes the values that follow.
class ValueGenerator {
public:
    explicit ValueGenerator(std::uint32_t seed) : random_(seed) {}

    KaJsonValue value(int depth) {
        // From depth 6 on only 0 to 4 can be drawn, the scalars, which ends the recursion. At
        // smaller depths two choices in eight make an object and one an array.
        const int choice = pick(depth >= 6 ? 5 : 8);
        switch (choice) {
        case 0:
            return KaJsonValue();
        case 1:
            return KaJsonValue(pick(2) == 1);
        case 2:
            return KaJsonValue(integer());
        case 3:
            return KaJsonValue(number());
        case 4:
            return KaJsonValue(text());
        case 5:
        case 6: {
            KaJsonObject object;
            // Zero to five draws, so empty objects occur. A repeated name overwrites its member,
            // and an object can end up with fewer members than were drawn. Passing the name as a C
            // string loses nothing, because text() puts no null byte into it.
            const int members = pick(6);
            for (int i = 0; i < members; ++i)
                object[text().c_str()] = value(depth + 1);
            return KaJsonValue(std::move(object));
        }
        default: {
            KaJsonArray array;
            const int elements = pick(6);
            for (int i = 0; i < elements; ++i)
                array.push_back(value(depth + 1));
            return KaJsonValue(std::move(array));
        }
        }
    }

private:
    // Both bounds are inclusive: pick(6) gives 0 to 5. count must be at least 1, as the
    // distribution needs a lower bound no greater than the upper one.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    std::int64_t integer() {
        // Half of the draws are the two ends of the 64-bit range, where parsing and writing would
        // overflow first; the rest are small.
        switch (pick(4)) {
        case 0:
            return std::numeric_limits<std::int64_t>::min();
        case 1:
            return std::numeric_limits<std::int64_t>::max();
        default:
            return std::uniform_int_distribution<std::int64_t>(-100000, 100000)(random_);
        }
    }

    double number() {
        // Values at the edges of the writer's rules: 2.0 is written as an integer, 1e20 is whole
        // but too large for one, 1234567.5 rounds to 1.23457e+06, and NaN and infinity become
        // null.
        static const double special[] = {0.1,
                                         -0.0,
                                         2.0,
                                         1e20,
                                         -1e300,
                                         1234567.5,
                                         0.0000125,
                                         std::numeric_limits<double>::min(),
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         -std::numeric_limits<double>::infinity()};
        if (pick(3) == 0)
            return special[pick(static_cast<int>(std::size(special)))];
        // A decimal of up to seven digits: the six-digit text is then often
        // the shortest one, in fixed and in exponent form.
        if (pick(2) == 0) {
            // One to 9999999 with an exponent from -20 to 19; for instance 1234567e-3 is 1234.567
            // and is written as 1234.57.
            const std::string text =
                (pick(2) ? "-" : "") + std::to_string(pick(9999999) + 1) + "e" + std::to_string(pick(40) - 20);
            return std::strtod(text.c_str(), nullptr);
        }
        // The exponent runs from -100 to 99, so magnitudes stay below about 6.4e30 and cannot
        // overflow.
        const double mantissa = std::uniform_real_distribution<double>(-10.0, 10.0)(random_);
        return std::ldexp(mantissa, pick(200) - 100);
    }

    // Starts with a letter, so that no text reads back as a number or literal.
    std::string text() {
        static const char* const pieces[] = {
            "a", "Z", "é", "\xF0\x9F\x98\x80", "\"", "\\", "/", "\n", "\t", "\x01", "\x1F", "\x7F", " ", "1", "."};
        std::string result = pick(2) ? "k" : "name";
        const int count = pick(8);
        for (int i = 0; i < count; ++i)
            result += pieces[pick(static_cast<int>(std::size(pieces)))];
        return result;
    }

    std::mt19937 random_;
};

// The text format, written recursively and plainly.
void referenceEscape(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    // The bytes must be unsigned: as a signed char, the 0xC3 that starts "é" would be negative,
    // pass the test for less than 0x20 and index hex out of range.
    for (unsigned char byte : text) {
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 8:
            out += "\\b";
            break;
        case 9:
            out += "\\t";
            break;
        case 10:
            out += "\\n";
            break;
        case 12:
            out += "\\f";
            break;
        case 13:
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 15];
            } else {
                out += static_cast<char>(byte);
            }
        }
    }
}

std::string referenceNumber(double number) {
    if (!std::isfinite(number))
        return "null";
    double whole = 0.0;
    // The upper bound is exclusive because 2^63 is a double but no long long, and casting it would
    // be undefined. Negative zero passes the test and comes out as "0", without its sign.
    if (std::modf(number, &whole) == 0.0 && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
        return std::to_string(static_cast<long long>(number));
    std::ostringstream stream;
    // A global locale with a decimal comma or digit grouping would otherwise change the reference
    // text.
    stream.imbue(std::locale::classic());
    stream.precision(6);
    stream << number;
    return stream.str();
}

void referenceWrite(std::string& out, const KaJsonValue& value, bool indented, int depth) {
    // Two spaces per level: at depth 1 the closing bracket is indented by two and the members by
    // four. In compact form both strings are empty.
    const std::string closing = indented ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : "";
    const std::string inner = indented ? std::string(static_cast<std::size_t>(depth) * 2 + 2, ' ') : "";
    switch (value.kind()) {
    case Kind::Null:
        out += "null";
        return;
    case Kind::Bool:
        out += value.boolValue() ? "true" : "false";
        return;
    case Kind::Int:
        out += std::to_string(value.intValue());
        return;
    case Kind::Double:
        out += referenceNumber(value.doubleValue());
        return;
    case Kind::String:
        out += '"';
        referenceEscape(out, value.stringValue());
        out += '"';
        return;
    case Kind::Object: {
        if (value.objectValue().empty()) {
            out += "{}";
            return;
        }
        out += indented ? "{\n" : "{";
        bool first = true;
        // Compact output still has a space after the colon but none after the comma: {"a":
        // [1,2],"b": 3}. Members come in the object's own order, which is sorted by name.
        for (const auto& [name, member] : value.objectValue()) {
            if (!first)
                out += indented ? ",\n" : ",";
            first = false;
            out += inner + "\"";
            referenceEscape(out, name);
            out += "\": ";
            referenceWrite(out, member, indented, depth + 1);
        }
        out += indented ? "\n" + closing + "}" : "}";
        return;
    }
    case Kind::Array: {
        if (value.arrayValue().empty()) {
            out += "[]";
            return;
        }
        out += indented ? "[\n" : "[";
        bool first = true;
        for (const KaJsonValue& element : value.arrayValue()) {
            if (!first)
                out += indented ? ",\n" : ",";
            first = false;
            out += inner;
            referenceWrite(out, element, indented, depth + 1);
        }
        out += indented ? "\n" + closing + "]" : "]";
        return;
    }
    }
}

// What the parser gives back for a written value: numbers as their written
// text reads, everything else unchanged.
void expectReadBack(const KaJsonValue& read, const KaJsonValue& written, const std::string& where) {
    // Doubles are handled before the kinds are compared, because their kind may change on the way:
    // NaN comes back as Null and 2.0 as Int 2.
    if (written.kind() == Kind::Double) {
        const std::string text = referenceNumber(written.doubleValue());
        if (text == "null") {
            EXPECT_EQ(read.kind(), Kind::Null) << where;
            return;
        }
        // The written text decides the kind, not the value: 123456.7 is written with six digits as
        // 123457 and so reads as an Int, while 1e20 is written as 1e+20 and stays a Double.
        const bool whole = text.find_first_of(".e") == std::string::npos;
        ASSERT_EQ(read.kind(), whole ? Kind::Int : Kind::Double) << where << " " << text;
        const double back = whole ? static_cast<double>(read.intValue()) : read.doubleValue();
        EXPECT_EQ(back, std::strtod(text.c_str(), nullptr)) << where << " " << text;
        return;
    }
    // A failed ASSERT leaves only this call; the callers go on with the next member, and where
    // tells the path to the bad one.
    ASSERT_EQ(read.kind(), written.kind()) << where;
    switch (written.kind()) {
    case Kind::Bool:
        EXPECT_EQ(read.boolValue(), written.boolValue()) << where;
        break;
    case Kind::Int:
        EXPECT_EQ(read.intValue(), written.intValue()) << where;
        break;
    case Kind::String:
        EXPECT_EQ(read.stringValue(), written.stringValue()) << where;
        break;
    case Kind::Object: {
        // Equal sizes are required before the walk, or it could run past the end of read. Both
        // objects are sorted by name, so stepping them side by side pairs the members.
        ASSERT_EQ(read.objectValue().size(), written.objectValue().size()) << where;
        auto it = read.objectValue().begin();
        for (const auto& [name, member] : written.objectValue()) {
            EXPECT_EQ(it->first, name) << where;
            expectReadBack(it->second, member, where + "/" + name);
            ++it;
        }
        break;
    }
    case Kind::Array: {
        ASSERT_EQ(read.arrayValue().size(), written.arrayValue().size()) << where;
        for (std::size_t i = 0; i < written.arrayValue().size(); ++i)
            expectReadBack(read.arrayValue()[i], written.arrayValue()[i], where + "/" + std::to_string(i));
        break;
    }
    default:
        break;
    }
}

} // namespace

TEST(KaJsonDifferentialTest, GeneratedValuesWriteLikeTheReferenceAndReadBack) {
    ValueGenerator generator(20261214);
    for (int round = 0; round < 400; ++round) {
        const KaJsonValue value = generator.value(0);
        const KaJsonDocument document(value);
        for (bool indented : {false, true}) {
            std::string expected;
            referenceWrite(expected, value, indented, 0);
            const KaString written =
                document.toJson(indented ? KaJsonDocument::JsonFormat::Indented : KaJsonDocument::JsonFormat::Compact);
            ASSERT_EQ(written, expected) << "round " << round;

            KaJsonDocument read;
            KaString error;
            ASSERT_TRUE(read.loadFromJson(written, error)) << "round " << round << ": " << error;
            expectReadBack(read.root(), value, "round " + std::to_string(round));
        }
        // Appending after existing text leaves that text alone.
        KaString appended = "prefix";
        // With false and 0 the added text must equal what toJson() gives without arguments.
        KaJsonDocument::generateJson(value, appended, false, 0);
        EXPECT_EQ(appended, "prefix" + document.toJson());
        // A copy writes the same text, and so does the value after the copy dies.
        {
            const KaJsonValue copy = value;
            EXPECT_EQ(KaJsonDocument(copy).toJson(), document.toJson());
        }
        EXPECT_EQ(KaJsonDocument(value).toJson(), document.toJson());
    }
}

TEST(KaJsonDifferentialTest, GeneratedValuesReadBackWithAKey) {
    ValueGenerator generator(7);
    const KaString key = "differential key";
    for (int round = 0; round < 40; ++round) {
        const KaJsonValue value = generator.value(2);
        const KaString written = KaJsonDocument(value).toJson(KaJsonDocument::JsonFormat::Compact, key);
        KaJsonDocument read;
        KaString error;
        ASSERT_TRUE(read.loadFromJson(written, error, key)) << error;
        expectReadBack(read.root(), value, "keyed round " + std::to_string(round));
    }
}

// Strings are scanned eight bytes at a time: every byte that needs an escape
// must be found at every offset, next to plain ASCII and multi-byte text.
TEST(KaJsonDifferentialTest, EscapesAreFoundAtEveryOffset) {
    // The null byte needs the count constructor, since "\0" taken as a C string would be empty.
    // 0x7F and the two bytes of "é" need no escape and must pass through the same scan unchanged.
    const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x1F", "\n", "\x7F", "\xC3\xA9"};
    for (const std::string& special : specials) {
        for (std::size_t length = 0; length < 40; ++length) {
            // at == length puts the special at the very end. Lengths up to 39 cover several
            // eight-byte steps plus each size of remainder.
            for (std::size_t at = 0; at <= length; ++at) {
                const std::string text = std::string(at, 'a') + special + std::string(length - at, 'b');
                std::string expected = "[\"";
                referenceEscape(expected, text);
                expected += "\"]";
                const KaString written = KaJsonDocument(KaJsonArray{KaJsonValue(text)}).toJson();
                ASSERT_EQ(written, expected) << length << " " << at;
                KaJsonDocument read;
                KaString error;
                ASSERT_TRUE(read.loadFromJson(written, error)) << error;
                ASSERT_EQ(read.root().arrayValue()[0].stringValue(), text) << length << " " << at;
            }
        }
    }
    // An unescaped control byte or a lone quote inside a long plain run is
    // still found by the parser.
    KaJsonDocument document;
    KaString error;
    EXPECT_FALSE(
        document.loadFromJson(KaString("[\"" + std::string(17, 'x') + "\t" + std::string(9, 'y') + "\"]"), error));
    EXPECT_EQ(error.substr(0, error.find(" (")), "Unescaped control character in string");
    // Two bytes for [" and 17 for the run of x put the tab at index 19.
    EXPECT_NE(error.find("(index 19)"), std::string::npos) << error;
}

// The writer finds six-digit texts by a shortcut where it can: every double
// must still come out as the C library's "%g" writes it (whole numbers in
// the 64-bit range aside, which are written as integers).
TEST(KaJsonDifferentialTest, DoublesWriteAsPrintfG) {
    std::mt19937_64 random(42);
    for (int i = 0; i < 60000; ++i) {
        double number = 0.0;
        if (i % 2 == 0) {
            const std::uint64_t bits = random();
            // Random bits reach subnormals, huge values and NaN alike; memcpy is the defined way
            // to read them as a double.
            std::memcpy(&number, &bits, sizeof(number));
        } else {
            // Decimals of one to seven digits across the exponent range.
            const std::string text =
                std::to_string(random() % 9999999 + 1) + "e" + std::to_string(static_cast<int>(random() % 640) - 330);
            // Exponents run from -330 to 309, so some texts overflow to infinity and others
            // underflow to zero; the checks below skip both.
            number = std::strtod(text.c_str(), nullptr);
        }
        if (!std::isfinite(number))
            continue;
        double whole = 0.0;
        if (std::modf(number, &whole) == 0.0 && std::fabs(number) < 9.2e18)
            continue;
        char expected[32];
        std::snprintf(expected, sizeof(expected), "%g", number);
        ASSERT_EQ(KaJsonDocument(KaJsonValue(number)).toJson(), expected);
    }
}
