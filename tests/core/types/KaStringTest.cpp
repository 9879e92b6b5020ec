/*
 * Pins down the text operations of KaString: building and joining, comparing, trimming, splitting,
 * replacing, filling placeholders, cutting out parts, and converting to and from wide strings.
 * Static assertions settle the result types at compile time, before a test runs. The tests then
 * walk through tables of input and expected output, with the edge cases beside the ordinary ones.
 * Replacement is also compared with a simple reference function on many generated texts. The last
 * test covers KaDemangleClassName, which makes type names readable.
 */
#include "core/types/KaString.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ka::test {
// Lives in a named namespace because the demangling test expects the qualified name
// ka::test::Inner. In an unnamed namespace the name would contain a marker for that instead.
class Inner {};
} // namespace ka::test

namespace {

using Pieces = std::vector<KaString>;

// Each concatenation form yields a KaString, whichever side holds the plain text.
const KaString kText("b");
const std::string kStd("s");
// Constants and temporaries are both listed because they can select different overloads of
// operator+. If one of them gave a std::string, a chained call to a KaString method would no
// longer compile.
static_assert(std::is_same_v<decltype(kText + kText), KaString>);
static_assert(std::is_same_v<decltype(kText + "x"), KaString>);
static_assert(std::is_same_v<decltype("x" + kText), KaString>);
static_assert(std::is_same_v<decltype(kText + kStd), KaString>);
static_assert(std::is_same_v<decltype(kStd + kText), KaString>);
static_assert(std::is_same_v<decltype(std::string("s") + kText), KaString>);
static_assert(std::is_same_v<decltype(KaString("a") + kText), KaString>);
static_assert(std::is_same_v<decltype(KaString("a") + "x"), KaString>);
static_assert(std::is_same_v<decltype("x" + KaString("a")), KaString>);
static_assert(std::is_same_v<decltype(kText + std::string("s")), KaString>);
static_assert(std::is_same_v<decltype(std::string("s") + KaString("a")), KaString>);
static_assert(std::is_same_v<decltype(KaString("a") + std::string("s")), KaString>);
static_assert(std::is_same_v<decltype(KaString("a") + KaString("b")), KaString>);
static_assert(std::is_same_v<decltype(kText + 'c'), KaString>);
static_assert(std::is_same_v<decltype(KaString("a") + 'c'), KaString>);
static_assert(std::is_same_v<decltype('c' + KaString("a")), KaString>);
static_assert(std::is_same_v<decltype('c' + kText), KaString>);
// The result has to be a KaString as well, so that methods such as split or arg can be called on
// the part.
static_assert(std::is_same_v<decltype(kText.substr(0, 1)), KaString>);

// True if adding an int compiles on either side. An int converts silently to char, so text + 5
// could otherwise append the character with code 5 instead of the digit "5".
template <typename T>
concept AddsInteger = requires(T text) {
    text + 5;
}
|| requires(T text) {
    5 + text;
};
static_assert(!AddsInteger<KaString>, "an integer is not taken for a character");
static_assert(std::is_same_v<decltype(kText.split(',')), KaList<KaString>>);

TEST(KaStringTest, ConcatenationKeepsBothSidesInOrder) {
    const KaString a("ab");
    // A null pointer counts as empty text on either side of + and with +=.
    const char* none = nullptr;
    EXPECT_EQ(a + KaString("cd"), "abcd");
    EXPECT_EQ(a + "cd", "abcd");
    EXPECT_EQ("cd" + a, "cdab");
    EXPECT_EQ(a + std::string("cd"), "abcd");
    EXPECT_EQ(std::string("cd") + a, "cdab");
    EXPECT_EQ(KaString("ab") + std::string("cd"), "abcd");
    EXPECT_EQ(std::string("cd") + KaString("ab"), "cdab");
    EXPECT_EQ(a + '!', "ab!");
    EXPECT_EQ('!' + a, "!ab");
    EXPECT_EQ(a + none, "ab");
    EXPECT_EQ(none + a, "ab");
    // Evaluated from the left, so after the first step the left operand is the temporary made by
    // the step before.
    EXPECT_EQ(KaString("x") + "y" + KaString("z") + "w", "xyzw");
    KaString built;
    built += "a";
    built += none;
    built += 'b';
    built += KaString("c");
    EXPECT_EQ(built, "abc");
}

TEST(KaStringTest, ConstructionEqualityAndByteOrder) {
    EXPECT_EQ(KaString(static_cast<const char*>(nullptr)), "");
    // The length travels with the std::string, so the NUL byte does not end the text.
    EXPECT_EQ(KaString(std::string("a\0b", 3)).size(), 3u);
    EXPECT_TRUE(KaString("abc") == std::string("abc"));
    // Bytes compare as unsigned values and a prefix sorts first.
    EXPECT_LT(KaString("B"), KaString("a"));
    EXPECT_LT(KaString("a"), KaString("ab"));
    // The byte 0xC3 is 195 and sorts after "z", which is 122. Compared as signed characters it
    // would be negative and sort first.
    EXPECT_LT(KaString("z"), KaString("\xC3\xA9"));
    // Equal strings must also hash equally, or the second "x" would be kept and the size would be
    // 3.
    const std::unordered_set<KaString> set{"x", "y", "x"};
    EXPECT_EQ(set.size(), 2u);
}

TEST(KaStringTest, TrimmedRemovesOnlyTheFourBlanks) {
    // The four blanks are space, tab, carriage return and newline. Vertical tab, form feed and the
    // UTF-8 no-break space C2 A0 stay, and they also protect whatever lies further in: in " \fa\f
    // " only the outer spaces go.
    const std::vector<std::pair<KaString, KaString>> cases = {
        {"", ""},
        {" \t\n\r", ""},
        {"  a b  ", "a b"},
        {"\r\nx\t", "x"},
        {"\va\v", "\va\v"},
        {" \fa\f ", "\fa\f"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(input.trimmed(), expected) << "input: " << input;
}

TEST(KaStringTest, ToLowerChangesOnlyAsciiCapitals) {
    // Bytes above 127 are left alone, so UTF-8 sequences stay intact and a capital such as C3 89
    // is not lowered. The literals are split before the letter e because e is a hexadecimal digit
    // and would otherwise be read as part of the escape \x9F.
    const std::vector<std::pair<KaString, KaString>> cases = {
        {"ABC xyz 09", "abc xyz 09"},
        {"Stra\xC3\x9F"
         "e GR\xC3\x9CN",
         "stra\xC3\x9F"
         "e gr\xC3\x9Cn"},
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(input.toLower(), expected) << "input: " << input;
    // toLower returns a new string; the receiver must not change.
    const KaString original("ABC");
    (void)original.toLower();
    EXPECT_EQ(original, "ABC");
}

TEST(KaStringTest, SplitAtCharacter) {
    // Empty pieces are kept, except for one after the last separator: "a," gives one piece and
    // "a,," gives "a" and an empty one. By the same rule "," gives a single empty piece, and an
    // empty text gives none.
    const std::vector<std::pair<KaString, Pieces>> cases = {
        {"", {}},
        {"abc", {"abc"}},
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a"}},
        {"a,,", {"a", ""}},
        {",", {""}},
        {",,", {"", ""}},
        {KaString("a\0b,c", 5), {KaString("a\0b", 3), "c"}},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(input.split(','), expected) << "input: " << input;
}

TEST(KaStringTest, SplitAtString) {
    const struct {
        KaString text;
        const char* separator;
        Pieces expected;
    } cases[] = {
        {"abc", nullptr, {}},
        {"abc", "", {}},
        {"", "XY", {}},
        {"abc", "XY", {"abc"}},
        {"aXYXYb", "XY", {"a", "", "b"}},
        {"aXXXb", "XX", {"a", "Xb"}},
        {"XYa", "XY", {"", "a"}},
        {"aXY", "XY", {"a"}},
        {"aXYXY", "XY", {"a", ""}},
        {"XY", "XY", {""}},
        {"key = value = x", " = ", {"key", "value", "x"}},
        // A NUL byte inside a piece is kept, as with the character form.
        {KaString("a\0b::c", 6), "::", {KaString("a\0b", 3), "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text.split(c.separator), c.expected)
            << "text: " << c.text << ", separator: " << (c.separator ? c.separator : "(null)");
}

TEST(KaStringTest, ReplaceChangesEveryOccurrenceOnceInPlace) {
    const struct {
        KaString text;
        KaString search;
        KaString replacement;
        KaString expected;
    } cases[] = {
        {"abc", "", "x", "abc"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abcabc", "bc", "", "aa"},
        {"xyz", "q", "r", "xyz"},
        {"abab", "ab", "cd", "cdcd"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "x", "xa"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"ab", "ab", "abab", "abab"},
        {"", "a", "b", ""},
        {KaString("a\0a", 3), KaString("\0", 1), "-", "a-a"},
    };
    for (const auto& c : cases) {
        KaString text = c.text;
        text.replace(c.search, c.replacement);
        EXPECT_EQ(text, c.expected) << "text: " << c.text << ", " << c.search << " -> " << c.replacement;
    }
}

// Straightforward left-to-right replacement to compare the in-place and rebuilding paths against.
std::string replacedSlowly(std::string text, const std::string& search, const std::string& replacement) {
    // The next search starts behind the inserted text, so a replacement that contains the search
    // text is not replaced again. The search text must not be empty: it would be found at every
    // position and the loop would not end.
    for (std::size_t pos = text.find(search); pos != std::string::npos;
         pos = text.find(search, pos + replacement.size())) {
        text.replace(pos, search.size(), replacement);
    }
    return text;
}

TEST(KaStringTest, ReplaceMatchesLeftToRightReplacementOnManyTexts) {
    // The fixed seed makes each run generate the same texts, so a failing round can be repeated.
    std::mt19937 random(5);
    const auto randomText = [&](std::size_t maxLength) {
        // The length is between 0 and maxLength inclusive. With only two letters to choose from,
        // matches, neighbouring matches and near misses are frequent.
        std::string text(random() % (maxLength + 1), 'a');
        for (char& c : text)
            c = "ab"[random() % 2];
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string text = randomText(40);
        std::string search = randomText(3);
        // replacedSlowly needs a non-empty search text; the empty one is covered by the table in
        // the test before.
        if (search.empty())
            search = "a";
        const std::string replacement = randomText(4);
        KaString actual(text);
        actual.replace(KaString(search), KaString(replacement));
        ASSERT_EQ(actual.toStdString(), replacedSlowly(text, search, replacement))
            << "text: " << text << ", " << search << " -> " << replacement;
    }
}

// The arguments may be the very string being changed, so replace must not read them after it has
// started to overwrite that string.
TEST(KaStringTest, ReplaceWithTheReceiverItselfAsArgument) {
    KaString text("ab");
    text.replace(text, "x");
    EXPECT_EQ(text, "x");
    text = "a-a";
    // Each "a" is replaced by the original "a-a", which gives "a-a", "-" and "a-a" joined
    // together. Reading the argument while it grows would give something else.
    text.replace("a", text);
    EXPECT_EQ(text, "a-a-a-a");
    text = "same";
    text.replace(text, text);
    EXPECT_EQ(text, "same");
}

TEST(KaStringTest, ReplaceKeepsTheStandardPositionalForms) {
    KaString text("hello");
    // A position and a count select the standard form, which replaces one character at index 0.
    // The search-and-replace form must not hide it.
    text.replace(0, 1, "J");
    EXPECT_EQ(text, "Jello");
}

TEST(KaStringTest, ArgFillsTheFirstPlaceholderInTextOrder) {
    const struct {
        KaString text;
        KaString argument;
        KaString expected;
    } cases[] = {
        {"%1", "x", "x"},
        {"no placeholder", "x", "no placeholder"},
        {"ends with %", "x", "ends with %"},
        {"100% sure %a", "x", "100% sure %a"},
        {"%2 and %1", "x", "x and %1"},
        {"%1 %1", "x", "x x"},
        {"%1 %10", "x", "x x0"},
        {"%10 %1", "x", "x %1"},
        {"%%1", "x", "%x"},
        {"%a %3", "x", "%a x"},
        {"%1", "%1", "%1"},
        {"", "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text.arg(c.argument), c.expected) << "text: " << c.text;
    // Each call fills the first placeholder left by the one before, so the arguments follow the
    // order in the text.
    EXPECT_EQ(KaString("%1: %2 (%3)").arg("a").arg("b").arg("c"), "a: b (c)");
}

TEST(KaStringTest, MidNeverFails) {
    const KaString text("hello");
    const struct {
        int position;
        int length;
        KaString expected;
    } cases[] = {
        {0, -1, "hello"}, {1, 3, "ell"},   {3, -1, "lo"},      {3, 100, "lo"},   {2, INT_MAX, "llo"},
        {0, 0, ""},       {5, 1, ""},      {6, 1, ""},         {-1, 2, ""},      {INT_MIN, INT_MAX, ""},
        {4, 1, "o"},      {0, 5, "hello"}, {0, -100, "hello"}, {INT_MAX, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text.mid(c.position, c.length), c.expected) << "mid(" << c.position << ", " << c.length << ")";
}

TEST(KaStringTest, SubstrThrowsOnlyPastTheEnd) {
    const KaString text("hello");
    EXPECT_EQ(text.substr(1, 3), "ell");
    EXPECT_EQ(text.substr(3, 100), "lo");
    EXPECT_EQ(text.substr(2), "llo");
    // A position equal to the size is still valid and gives empty text; only 6, one further,
    // throws.
    EXPECT_EQ(text.substr(5, 1), "");
    try {
        (void)text.substr(6, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        // A try block is used because the message matters too: it has to name the function, the
        // position 6 and the size 5.
        const std::string message = error.what();
        EXPECT_NE(message.find("basic_string::substr"), std::string::npos) << message;
        EXPECT_NE(message.find('6'), std::string::npos) << message;
        EXPECT_NE(message.find('5'), std::string::npos) << message;
    }
}

TEST(KaStringTest, ContainsStartsWithAndEndsWith) {
    const KaString text("Hello World");
    const char* none = nullptr;
    EXPECT_TRUE(text.contains("lo W"));
    EXPECT_TRUE(text.contains(""));
    // A null pattern is treated like an empty one, which is found in every text.
    EXPECT_TRUE(text.contains(none));
    EXPECT_FALSE(text.contains("world"));
    EXPECT_TRUE(text.contains("world", Ka::CaseInsensitive));
    EXPECT_FALSE(text.contains("Hello World!"));
    EXPECT_TRUE(text.contains(KaString("World")));
    // The pattern is passed as a std::string to keep its length. As a plain literal it would end
    // at the NUL byte and be an empty pattern.
    EXPECT_TRUE(KaString(std::string("a\0b", 3)).contains(std::string("\0b", 2)));

    EXPECT_TRUE(text.endsWith("World"));
    EXPECT_TRUE(text.endsWith(""));
    EXPECT_TRUE(KaString().endsWith(""));
    EXPECT_FALSE(text.endsWith("world"));
    EXPECT_TRUE(text.endsWith("WORLD", Ka::CaseInsensitive));
    // The pattern is longer than the text, so the answer must be false before any position is
    // worked out from the difference of the lengths.
    EXPECT_FALSE(KaString("ld").endsWith("old"));

    EXPECT_TRUE(text.startsWith("Hell"));
    EXPECT_FALSE(text.startsWith("hell"));
    EXPECT_TRUE(text.startsWith("hELL", Ka::CaseInsensitive));
    EXPECT_FALSE(KaString("He").startsWith("Hello"));
}

// U+1F600 is expected as a single wide character, so the test needs a 32-bit wchar_t. Its four
// bytes F0 9F 98 80 carry the bits 0, 1F, 18 and 0, which join to 0x1F000 + 0x600.
TEST(KaStringTest, ToStdWStringDecodesOneCharacterPerCodePoint) {
    const std::vector<std::pair<KaString, std::wstring>> cases = {
        {"", L""},
        {"abc", L"abc"},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"a\u00E9\u20AC\U0001F600"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {KaString("a\0b", 3), std::wstring(L"a\0b", 3)},
        // An unfinished sequence at the very end is left out.
        {"ab\xE2", L"ab"},
        {"ab\xE2\x82", L"ab"},
        {"ab\xF0\x9F\x98", L"ab"},
        {"\xC3", L""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(input.toStdWString(), expected) << "input: " << input;
}

// Only a sequence cut off by the end of the text is tolerated. Any other malformed input throws
// and no partial result is returned.
TEST(KaStringTest, ToStdWStringRejectsInvalidUtf8) {
    const KaString cases[] = {
        "\xFF",             // can never appear
        "a\x80z",           // continuation without a lead
        "\xC0\x80",         // overlong
        "\xE0\x80\x80",     // overlong
        "\xE2\x82z\xAC",    // unfinished sequence before the end
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "\xF5\x80\x80\x80", // lead beyond U+10FFFF
    };
    for (const KaString& input : cases) {
        try {
            (void)input.toStdWString();
            ADD_FAILURE() << "no exception for " << input;
        } catch (const std::runtime_error& error) {
            // The handler also takes exceptions derived from std::runtime_error, so the exact
            // message is what identifies the right one.
            EXPECT_STREQ(error.what(), "Failed to convert string to wstring");
        }
    }
}

TEST(KaStringTest, FromWStringEncodesUtf8OrGivesEmptyText) {
    EXPECT_EQ(KaString::fromWString(L""), "");
    EXPECT_EQ(KaString::fromWString(L"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // 0x110000 is one past the last code point. A single such character empties the whole result,
    // so in the next case the valid "ok" is dropped as well.
    EXPECT_EQ(KaString::fromWString(std::wstring(1, static_cast<wchar_t>(0x110000))), "");
    EXPECT_EQ(KaString::fromWString(L"ok" + std::wstring(1, static_cast<wchar_t>(-1))), "");
    const KaString text("\xF0\x9F\x98\x80 x \xC3\xA9");
    EXPECT_EQ(KaString::fromWString(text.toStdWString()), text);
}

TEST(KaStringTest, DemangleClassName) {
    // The inputs follow the type encoding used by GCC and Clang, where a plain name is preceded by
    // its length: "8KaObject" is the eight letters of KaObject, and "i" is int. Text that is no
    // valid encoding comes back unchanged, and a null pointer gives empty text.
    const std::vector<std::pair<const char*, KaString>> cases = {
        {nullptr, ""},
        {"8KaObject", "KaObject"},
        {typeid(KaString).name(), "KaString"},
        {typeid(ka::test::Inner).name(), "ka::test::Inner"},
        {typeid(KaList<int>).name(), "KaList<int>"},
        {typeid(KaString*).name(), "KaString*"},
        {"i", "int"},
        {"not a type name", "not a type name"},
        {"", ""},
    };
    for (const auto& [encoded, expected] : cases)
        EXPECT_EQ(KaDemangleClassName(encoded), expected) << "encoded: " << (encoded ? encoded : "(null)");
}

} // namespace
