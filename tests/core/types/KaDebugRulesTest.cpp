/*
 * Checks how rule texts decide whether a log category is enabled at a level. The table cases run
 * in child processes, because the rules come from environment variables that a process reads once:
 * the parent packs its queries into a third variable, the child answers with one digit per query
 * on lines marked "@@", and the parent compares them position by position. The remaining tests
 * stay in this process and reach the parser and the rule list through KaDebugTestAccess. Those
 * that replace the list hold a KaDebugStateGuard, since the logger's state is shared by the whole
 * process.
 */
#include "core/types/KaDebug.h"

#include "support/KaChildProcess.h"
#include "support/KaDebugTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kalyx::test::ChildProcessOptions;
using kalyx::test::runTestInChild;

constexpr KaDebugLevel kDebug = KaDebugLevel::Debug;
constexpr KaDebugLevel kWarning = KaDebugLevel::Warning;
constexpr KaDebugLevel kError = KaDebugLevel::Error;
// A level above the named ones. The cases expect it to follow the error rules: "x.error=off"
// silences it for "x", while "y.warning=off" leaves it on for "y".
constexpr KaDebugLevel kBeyondError = static_cast<KaDebugLevel>(3);

// One question to the rules: a level, a category (null allowed) and the expected answer.
struct Query {
    KaDebugLevel level;
    const char* category;
    bool expected;
};

struct RulesCase {
    const char* name;
    std::optional<std::string> loggingRules; // "KA_LOGGING_RULES"; nullopt: not set
    std::optional<std::string> debugRules;   // "KA_DEBUG_RULES"; nullopt: not set
    // Counts the rules kept after parsing, so a segment that is wrongly accepted or dropped shows
    // up even when no query happens to touch it.
    int expectedRuleCount;
    // Order matters: the answers come back as a string of digits, and the digit at index i belongs
    // to the query at index i.
    std::vector<Query> queries;
};

// Cases are named by their name in test output.
void PrintTo(const RulesCase& rulesCase, std::ostream* os) {
    *os << rulesCase.name;
}

// Queries travel to the child one per line as "<level>|<category>"; a line
// without "|" stands for a null category.
std::string encodeQueries(const std::vector<Query>& queries) {
    // A null and an empty category must stay distinct: {kBeyondError, nullptr} becomes "3" while
    // {kBeyondError, ""} becomes "3|". A category must not contain a line feed, which would split
    // one query into two lines.
    std::string text;
    for (const Query& query : queries) {
        text += std::to_string(static_cast<int>(query.level));
        if (query.category != nullptr) {
            text += "|";
            text += query.category;
        }
        text += "\n";
    }
    return text;
}

// Reverses encodeQueries and asks the logger, adding one '1' or '0' per line.
std::string answerQueries(const std::string& encoded) {
    std::istringstream lines(encoded);
    std::string line;
    std::string answers;
    while (std::getline(lines, line)) {
        // Without a bar, find gives npos and substr(0, npos) takes the whole line, so the level
        // still parses. Splitting at the first bar leaves any later one inside the category.
        const std::size_t bar = line.find('|');
        const auto level = static_cast<KaDebugLevel>(std::stoi(line.substr(0, bar)));
        // The text needs a named string, because the pointer from c_str() below must stay valid
        // until the query has been answered.
        const std::string category = bar == std::string::npos ? std::string() : line.substr(bar + 1);
        const char* categoryText = bar == std::string::npos ? nullptr : category.c_str();
        answers += KaDebug::isCategoryEnabled(categoryText, level) ? '1' : '0';
    }
    return answers;
}

// The value printed by the child after "@@<key>=", up to the end of that line.
std::string childValue(const std::string& output, const std::string& key) {
    // With "@@rules=2" in the output, the key "rules" yields "2". The marker keeps the values
    // apart from what the test framework prints to the same stream.
    const std::string marker = "@@" + key + "=";
    const std::size_t start = output.find(marker);
    if (start == std::string::npos) {
        // Neither a count nor a row of digits can equal this text, so a child that printed nothing
        // fails the comparison instead of passing as an empty answer.
        return "<missing>";
    }
    const std::size_t valueStart = start + marker.size();
    // If no line feed follows, the subtraction still gives a count far beyond the text, and substr
    // stops at the end of the string.
    return output.substr(valueStart, output.find('\n', valueStart) - valueStart);
}

// Runs in a fresh process whose environment carries the rules under test: it
// answers the queries, then shows that a later change of the environment
// changes nothing.
TEST(KaDebugRulesChild, AnswerQueries) {
    // An ordinary run of the test program must skip this body: it needs the queries variable from
    // its parent, and it overwrites the rule variables of its own process.
    if (!kalyx::test::isTestChild()) {
        GTEST_SKIP() << "runs only as another test's child: KaDebugRules tests";
    }
    const char* queries = std::getenv("KALYX_DEBUG_QUERIES");
    ASSERT_NE(queries, nullptr);
    const std::string first = answerQueries(queries);
    std::printf("@@rules=%zu\n@@answers=%s\n", KaDebugTestAccess::rules().size(), first.c_str());
    ::setenv("KA_LOGGING_RULES", "*.all=on", 1);
    ::setenv("KA_DEBUG_RULES", "*.all=off", 1);
    // The variables now hold texts that would change answers if they were read again. In the case
    // without variables, debug for a named category is '0' at first, and "*.all=on" would turn it
    // into '1'.
    std::printf("@@again=%s\n", answerQueries(queries).c_str());
    std::fflush(stdout);
}

class KaDebugRulesFromEnvironment : public testing::TestWithParam<RulesCase> {};

// Each case costs one child process, which gives the logger a fresh start with just that case's
// variables.
TEST_P(KaDebugRulesFromEnvironment, AnswersAsTheRulesSay) {
    const RulesCase& rulesCase = GetParam();
    ChildProcessOptions options;
    options.environment = {
        {"KA_LOGGING_RULES", rulesCase.loggingRules},
        {"KA_DEBUG_RULES", rulesCase.debugRules},
        {"KALYX_DEBUG_QUERIES", encodeQueries(rulesCase.queries)},
    };
    const auto child = runTestInChild("KaDebugRulesChild.AnswerQueries", options);
    ASSERT_TRUE(child.succeeded()) << child.describe();

    std::string expected;
    for (const Query& query : rulesCase.queries) {
        expected += query.expected ? '1' : '0';
    }
    const std::string answers = childValue(child.out, "answers");
    EXPECT_EQ(childValue(child.out, "rules"), std::to_string(rulesCase.expectedRuleCount));
    // The loop indexes answers by query number, so a wrong length has to end the test here.
    ASSERT_EQ(answers.size(), rulesCase.queries.size()) << child.describe();
    for (std::size_t i = 0; i < rulesCase.queries.size(); ++i) {
        const Query& query = rulesCase.queries[i];
        EXPECT_EQ(answers[i], expected[i]) << "level " << static_cast<int>(query.level) << ", category "
                                           << (query.category ? query.category : "(null)");
    }
    EXPECT_EQ(childValue(child.out, "again"), answers) << "the environment must be read only once";
}

const char* const kString = "ka.core.types.kastring";
const char* const kAny = "ka.core.types.kaany";
const char* const kFiberPool = "ka.core.runtime.kafiberpool";
const char* const kLinuxFiber = "ka.core.runtime.linux_fiber";
const char* const kIoDispatcher = "ka.core.runtime.kaiodispatcher";

// With no matching rule, a named category has debug off and the higher levels on, while a null or
// empty category passes whatever the rules say. Semicolons and line feeds separate rules, and a
// key without a known level suffix is a debug pattern as a whole. The last matching rule decides:
// with "*.all=false;ka.core.runtime.kafiberpool.warning=on" the pool's warning matches both and
// ends up on, while its error matches just the first and stays off.
const RulesCase kRulesCases[] = {
    {"NoVariables",
     std::nullopt,
     std::nullopt,
     0,
     {{kDebug, kString, false},
      {kWarning, kString, true},
      {kError, kString, true},
      {kBeyondError, kString, true},
      {kDebug, nullptr, true},
      {kDebug, "", true}}},
    {"DebugWildcardWithSuffix",
     "ka.core.*.debug=on",
     std::nullopt,
     1,
     {{kDebug, kString, true}, {kDebug, kLinuxFiber, true}, {kDebug, "other.kastring", false}, {kWarning, kAny, true}}},
    {"StarIsNotALevelName",
     "ka.core.*=on",
     std::nullopt,
     1,
     {{kDebug, kString, true}, {kDebug, kFiberPool, true}, {kDebug, "ka.cor", false}, {kError, kString, true}}},
    {"AllOffSilencesEveryCategoryButNotUncategorised",
     "*.all=off",
     std::nullopt,
     1,
     {{kDebug, kAny, false},
      {kWarning, kAny, false},
      {kError, kAny, false},
      {kBeyondError, kAny, false},
      {kWarning, "x", false},
      {kDebug, nullptr, true},
      {kWarning, nullptr, true},
      {kError, "", true},
      {kBeyondError, nullptr, true}}},
    {"SuffixAndValueIgnoreCase",
     "ka.core.types.kastring.Warning = FALSE",
     std::nullopt,
     1,
     {{kWarning, kString, false}, {kError, kString, true}, {kWarning, kAny, true}}},
    {"PatternsAreCaseSensitive",
     "KA.CORE.*.all=off",
     std::nullopt,
     1,
     {{kWarning, kString, true}, {kError, kString, true}, {kError, "KA.CORE.x", false}}},
    {"LastMatchWins",
     "a.*.error=off;a.b.error=on",
     std::nullopt,
     2,
     {{kError, "a.b", true}, {kError, "a.c", false}, {kWarning, "a.c", true}}},
    {"LastMatchWinsReversed", "a.b.error=on;a.*.error=off", std::nullopt, 2, {{kError, "a.b", false}}},
    {"CommentSegment", "# note; x.y.debug=1", std::nullopt, 1, {{kDebug, "x.y", true}, {kDebug, "# note", false}}},
    {"LineFeedSeparates",
     "x.y.debug=1\r\n\tz.warning=off\n# z.error=off",
     std::nullopt,
     2,
     {{kDebug, "x.y", true}, {kWarning, "z", false}, {kError, "z", true}}},
    {"MalformedRulesAddNothing",
     "=on;.debug=on;x;x=maybe; .all = on ;x.debug=;;\n \v\f\n",
     std::nullopt,
     0,
     {{kDebug, "x", false}, {kDebug, ".debug", false}, {kDebug, ".", false}, {kDebug, "x.debug", false}}},
    {"ValueWords",
     "a=YES;b=true;c=1;d=On;e.all=1;e.debug=no;f.critical=off",
     std::nullopt,
     7,
     {{kDebug, "a", true},
      {kDebug, "b", true},
      {kDebug, "c", true},
      {kDebug, "d", true},
      {kDebug, "e", false},
      {kWarning, "e", true},
      {kError, "f", false},
      {kBeyondError, "f", false},
      {kWarning, "f", true}}},
    {"UnknownSuffixKeepsWholeKeyForDebug",
     "ka.core.info=on;x.all.warning=off",
     std::nullopt,
     2,
     {{kDebug, "ka.core.info", true},
      {kDebug, "ka.core", false},
      {kWarning, "ka.core.info", true},
      {kWarning, "x.all", false},
      {kWarning, "x", true}}},
    {"PatternIsTrimmed", "  x\t.debug = on ", std::nullopt, 1, {{kDebug, "x", true}, {kDebug, "x\t", false}}},
    {"EmptyLoggingRulesCountAsAbsent", "", "x.debug=on", 1, {{kDebug, "x", true}}},
    {"LoggingRulesWinOverDebugRules", "y.debug=on", "x.debug=on", 1, {{kDebug, "x", false}, {kDebug, "y", true}}},
    {"DebugRulesAlone", std::nullopt, "x.debug=on", 1, {{kDebug, "x", true}}},
    {"BlanketOffThenOneWarningOn",
     "*.all=false;ka.core.runtime.kafiberpool.warning=on",
     std::nullopt,
     2,
     {{kWarning, kFiberPool, true},
      {kError, kFiberPool, false},
      {kDebug, kFiberPool, false},
      {kWarning, kLinuxFiber, false}}},
    {"InnerWildcards",
     "ka.core.runtime.*fiber*=on",
     std::nullopt,
     1,
     {{kDebug, kFiberPool, true},
      {kDebug, kLinuxFiber, true},
      {kDebug, kIoDispatcher, false},
      {kDebug, kString, false}}},
    {"WildcardBacktracking",
     "*aab.debug=on;a*b*c.debug=on;lead**.debug=on",
     std::nullopt,
     3,
     {{kDebug, "aaab", true},
      {kDebug, "aab", true},
      {kDebug, "aabx", false},
      {kDebug, "abc", true},
      {kDebug, "a.x.b.y.c", true},
      {kDebug, "abcabc", true},
      {kDebug, "abcd", false},
      {kDebug, "xabc", false},
      {kDebug, "lead", true},
      {kDebug, "leader", true}}},
    {"BeyondErrorUsesErrorRules",
     "x.error=off;y.warning=off",
     std::nullopt,
     2,
     {{kBeyondError, "x", false}, {kBeyondError, "y", true}, {static_cast<KaDebugLevel>(-1), "x", false}}},
};

// GoogleTest builds the test names from these, so a case name must be unique and made of letters
// and digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, KaDebugRulesFromEnvironment, testing::ValuesIn(kRulesCases),
                         [](const testing::TestParamInfo<RulesCase>& info) { return std::string(info.param.name); });

TEST(KaDebugRules, TrimRemovesCLocaleWhiteSpaceAtBothEnds) {
    // The byte 0xa0 is a no-break space in Latin-1 but not white space in the C locale, so it has
    // to survive. Text made of nothing but white space becomes empty.
    const std::pair<std::string, std::string> cases[] = {
        {" \t\n\v\f\r x y \r\n", "x y"}, {"   ", ""}, {"", ""}, {"a", "a"}, {"\xa0x\xa0", "\xa0x\xa0"}};
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(KaDebugTestAccess::trimmed(input), expected) << "input '" << input << "'";
    }
}

TEST(KaDebugRules, NewRuleTextReplacesTheWholeList) {
    KaDebugStateGuard guard;
    KaDebugTestAccess::setRules("x.debug=on");
    EXPECT_TRUE(KaDebug::isCategoryEnabled("x", kDebug));

    KaDebugTestAccess::setRules("y.debug=on");
    EXPECT_FALSE(KaDebug::isCategoryEnabled("x", kDebug));
    EXPECT_TRUE(KaDebug::isCategoryEnabled("y", kDebug));
    ASSERT_EQ(KaDebugTestAccess::rules().size(), 1u);
    EXPECT_EQ(KaDebugTestAccess::rules()[0].pattern, "y");
    EXPECT_EQ(KaDebugTestAccess::rules()[0].levelMask, 1);

    // A null text leaves an empty list, after which "y" falls back to the default of debug being
    // off.
    KaDebugTestAccess::setRules(nullptr);
    EXPECT_TRUE(KaDebugTestAccess::rules().empty());
    EXPECT_FALSE(KaDebug::isCategoryEnabled("y", kDebug));
}

TEST(KaDebugRules, ParsedRulesKeepPatternCaseAndMask) {
    KaDebugStateGuard guard;
    KaDebugTestAccess::setRules("Ka.Core.*.ALL=Yes;k.Error=0;k.warning=on;k.debug=off");
    const auto rules = KaDebugTestAccess::rules();
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].pattern, "Ka.Core.*");
    // The mask has one bit per level: debug 1, warning 2, error 4. ".ALL" sets the three together,
    // 1 + 2 + 4 = 7, and the suffix is cut from the pattern whatever its case.
    EXPECT_EQ(rules[0].levelMask, 7);
    EXPECT_TRUE(rules[0].enabled);
    EXPECT_EQ(rules[1].pattern, "k");
    EXPECT_EQ(rules[1].levelMask, 4);
    EXPECT_FALSE(rules[1].enabled);
    EXPECT_EQ(rules[2].levelMask, 2);
    EXPECT_EQ(rules[3].levelMask, 1);
}

// Readers walk the list while it is swapped; a reader must never see a freed or half-built list.
TEST(KaDebugRules, ConcurrentQueriesWhileRulesAreReplaced) {
    KaDebugStateGuard guard;
    // Both rule texts switch "a.b" debug on, so every answer must be true.
    const char* const texts[] = {"x.warning=off;a.b.debug=on;y.*=on", "a.*.debug=on"};
    // A matching rule must be in place before the first reader starts. With an empty list, debug
    // for "a.b" is off and would be counted as wrong.
    KaDebugTestAccess::setRules(texts[1]);
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                (KaDebug::isCategoryEnabled("a.b", kDebug) ? answered : wrong).fetch_add(1);
            }
        });
    }
    // Swaps at least 300 times and goes on until 1000 right answers are in, so the test cannot
    // finish before slowly starting readers have overlapped with the swaps.
    for (int round = 0; round < 300 || answered.load() < 1000; ++round) {
        KaDebugTestAccess::setRules(texts[round % 2]);
    }
    // Must come before the joins, as the readers leave their loop on this flag alone.
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
