/*
 * Checks that a regular expression wrapper keeps what it was built from, rejects malformed
 * patterns and finds matches correctly in its two forms. A pattern that spells plain text, with an
 * optional leading ^, is literal; its answers are compared with std::regex over a grid of
 * prefixes, texts and case settings. Other patterns are general and limited in length by
 * kMaxGeneralPatternBytes. Two of the tests hand their work to runOnPoolFiber, because recursion
 * that an ordinary thread stack would absorb can overflow there.
 */
#include "ViewsTestSupport.h"

#include "gui/views/KaRegularExpression.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// What the completer builds from a typed prefix: "^" and the prefix with a
// backslash before each of the fourteen syntax bytes.
std::string prefixPattern(const std::string& prefix) {
    std::string pattern = "^";
    for (char byte : prefix) {
        // For example, a.b becomes ^a\.b, so the dot matches only a dot. Bytes outside the set,
        // including those of UTF-8 sequences, pass through unescaped.
        if (std::string("$()*+.?[\\]^{|}").find(byte) != std::string::npos)
            pattern.push_back('\\');
        pattern.push_back(byte);
    }
    return pattern;
}

// The reference answer, compiled afresh on each call. std::regex throws on a malformed pattern, so
// pass only valid ones; regex_search looks at every start, which leaves anchoring to the pattern's
// own ^.
bool libraryAnswer(const std::string& pattern, bool caseInsensitive, const std::string& text) {
    auto flags = std::regex_constants::ECMAScript;
    if (caseInsensitive)
        flags |= std::regex_constants::icase;
    return std::regex_search(text, std::regex(pattern, flags));
}

} // namespace

TEST(KaRegularExpressionTest, KeepsPatternOptionsAndValidity) {
    const KaRegularExpression empty;
    EXPECT_TRUE(empty.isValid());
    EXPECT_EQ(empty.pattern(), "");
    EXPECT_EQ(empty.patternOptions(), KaRegularExpression::NoPatternOption);
    EXPECT_TRUE(empty.searchIn("anything"));

    const KaRegularExpression broken("a(b", KaRegularExpression::CaseInsensitiveOption);
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.pattern(), "a(b");
    EXPECT_EQ(broken.patternOptions(), KaRegularExpression::CaseInsensitiveOption);
    // An invalid expression matches nothing, not even text identical to its pattern.
    EXPECT_FALSE(broken.searchIn("a(b"));
    for (const char* pattern : {"[", "(", "*a", "a{2,1}", "\\", "^\\"})
        EXPECT_FALSE(KaRegularExpression(pattern).isValid()) << pattern;
}

TEST(KaRegularExpressionTest, LiteralFormIsRecognisedExactly) {
    struct Case {
        const char* pattern;
        bool literal;
    };
    // A syntax byte counts as literal only when escaped, and a backslash only before a syntax
    // byte, so \d and a trailing backslash are not. The one bare exception is a single ^ at the
    // front: ^jo is literal, while a^ and ^^a are not.
    const Case cases[] = {
        {"", true},          {"^", true},       {"jo", true},   {"^jo", true},  {"^a\\.b", true}, {"\\$\\(\\)", true},
        {"^\xc3\xa9", true}, {"a b-c/d", true}, {"a.b", false}, {"^a$", false}, {"a^", false},    {"\\d", false},
        {"\\n", false},      {"a|b", false},    {"^^a", false}, {"a\\", false}, {"[ab]", false},  {"a}", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KaRegularExpression(c.pattern).isLiteral(), c.literal) << c.pattern;
}

// The byte comparison gives the library's answers on short patterns.
TEST(KaRegularExpressionTest, LiteralMatchingAgreesWithTheLibrary) {
    const std::vector<std::string> prefixes = {
        "", "jo", "JO", "a.b", "$()*+.?[\\]^{|}", "\xc3\xa9", "\xc3\x89", "x y", "Ab-", "[", "^", "z"};
    const std::vector<std::string> texts = {
        "",         "john", "ajo",  "JOHN", "a.bc", "axbc", "$()*+.?[\\]^{|}x", "\xc3\xa9t\xc3\xa9",
        "\xc3\x89", "x y",  "ab-c", "[x",   "^x",   "zz"};
    for (const std::string& prefix : prefixes) {
        for (bool anchored : {true, false}) {
            // Dropping the first byte removes only the anchor; an escaped ^ from the prefix itself
            // stays.
            const std::string pattern = anchored ? prefixPattern(prefix) : prefixPattern(prefix).substr(1);
            for (bool icase : {false, true}) {
                const KaRegularExpression expression(pattern, icase ? KaRegularExpression::CaseInsensitiveOption
                                                                    : KaRegularExpression::NoPatternOption);
                // Without this check the comparison below could pass while never exercising the
                // literal form.
                ASSERT_TRUE(expression.isLiteral()) << pattern;
                for (const std::string& text : texts)
                    EXPECT_EQ(expression.searchIn(text), libraryAnswer(pattern, icase, text))
                        << "pattern " << pattern << " text " << text << " icase " << icase;
            }
        }
    }
}

TEST(KaRegularExpressionTest, GeneralPatternsSearchAnywhere) {
    const KaRegularExpression anchored("^jo.n");
    EXPECT_FALSE(anchored.isLiteral());
    EXPECT_TRUE(anchored.searchIn("john"));
    EXPECT_FALSE(anchored.searchIn("ajohn"));
    // In JOHN the match starts at offset 1. In johnny the same three letters are followed by
    // another n, so $ fails.
    const KaRegularExpression anywhere("o.n$", KaRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(anywhere.searchIn("JOHN"));
    EXPECT_FALSE(anywhere.searchIn("johnny"));
}

// A long typed prefix is matched on a pool fiber's small stack, where the
// library's matcher would recurse once per character.
TEST(KaRegularExpressionTest, LongPrefixOnAFiber) {
    std::string prefix;
    const std::string syntax = "$()*+.?[\\]^{|}";
    // Mixes escaped, non-ASCII and letter bytes: i = 0 gives $, i = 1 gives b, i = 3 gives 0xC3
    // and i = 7 gives [.
    for (int i = 0; i < 4000; ++i)
        prefix.push_back(i % 7 == 0 ? syntax[static_cast<std::size_t>(i) % syntax.size()]
                                    : static_cast<char>(i % 3 == 0 ? 0xC3 : 'a' + i % 26));
    std::string upper = prefix;
    for (char& byte : upper)
        byte = (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 32) : byte;
    kalyx::test::runOnPoolFiber([&] {
        const KaRegularExpression expression(prefixPattern(prefix), KaRegularExpression::CaseInsensitiveOption);
        EXPECT_TRUE(expression.isValid());
        EXPECT_TRUE(expression.searchIn(prefix + "tail"));
        EXPECT_TRUE(expression.searchIn(upper));
        EXPECT_FALSE(expression.searchIn("x" + prefix));
        // One byte short of the 4000-byte prefix, so the comparison must not run past the end of
        // the text.
        EXPECT_FALSE(expression.searchIn(prefix.substr(0, 3999)));
        const KaRegularExpression exact(prefixPattern(prefix));
        EXPECT_FALSE(exact.searchIn(upper));
    });
}

TEST(KaRegularExpressionTest, HundredKilobytePatterns) {
    const std::string letters(100 * 1024, 'q');
    const KaRegularExpression literal("^" + letters);
    EXPECT_TRUE(literal.isValid());
    EXPECT_TRUE(literal.searchIn(letters));
    EXPECT_FALSE(literal.searchIn("q"));
    const KaRegularExpression unbalanced(std::string(100 * 1024, '('));
    EXPECT_FALSE(unbalanced.isValid());
    EXPECT_FALSE(unbalanced.searchIn("((("));
}

// General patterns are bounded so that neither compiling nor matching them
// can overflow a fiber stack, whatever the text.
TEST(KaRegularExpressionTest, GeneralPatternsStayWithinAFiberStack) {
    kalyx::test::runOnPoolFiber([] {
        const std::string longText(100 * 1024, 'a');
        // An unanchored search retries at every start, so its text is kept short.
        const std::string shortText(300, 'a');
        const KaRegularExpression repeated("(a|b)*c");
        // A failed assertion here returns from the lambda only, not from the test function.
        ASSERT_TRUE(repeated.isValid());
        EXPECT_FALSE(repeated.searchIn(shortText));
        EXPECT_TRUE(repeated.searchIn(shortText + "c"));
        // The anchor allows a single start, so the long text costs one pass.
        const KaRegularExpression star("^a*$", KaRegularExpression::CaseInsensitiveOption);
        EXPECT_TRUE(star.searchIn(longText));
        std::string nested;
        // Each round adds two bytes. With a limit of 8, four rounds give 8 bytes; swapping the
        // outer pair for an a leaves 7, just inside the limit.
        for (std::size_t i = 0; i < KaRegularExpression::kMaxGeneralPatternBytes / 2; ++i)
            nested = "(" + nested + ")";
        const KaRegularExpression deep(nested.substr(1, nested.size() - 2) + "a");
        EXPECT_TRUE(deep.isValid());
        EXPECT_TRUE(deep.searchIn("xa"));
        std::string tooLong;
        // The unescaped dots keep this pattern general, so the length limit applies; literal
        // patterns may be far longer.
        while (tooLong.size() <= KaRegularExpression::kMaxGeneralPatternBytes)
            tooLong += "a.";
        EXPECT_FALSE(KaRegularExpression(tooLong).isValid());
        EXPECT_FALSE(KaRegularExpression("(a)\\1").isValid()); // back-references are not run
    });
}
