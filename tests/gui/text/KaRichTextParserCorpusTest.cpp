/*
 * Feeds the rich text parser three kinds of markup: seed files from the source tree, very large
 * malformed inputs and random documents. Each input goes through one helper, which parses it and
 * expects the invariant checker to return an empty string. No particular output is compared, so
 * what counts is that parsing ends and its result is consistent. The exact form of the line format
 * check is asked for only with the random documents, whose pieces are chosen to allow it.
 */
#include "gui/text/KaRichTextInvariants.h"
#include "gui/text/KaRichTextParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::string repeat(const std::string& text, std::size_t count) {
    std::string out;
    // Reserves the full size at once, so building inputs of several megabytes does not copy the
    // text again and again.
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

void expectInvariants(const std::string& input, bool exactLineFormats, const std::string& label) {
    const ka::richtext::ParseResult result = KaRichTextParser::parseHtmlFull(input);
    // The checker returns a description of what is broken, and an empty string when all holds.
    // Comparing with "" makes gtest print that description beside the label.
    EXPECT_EQ(ka::richtext::checkParseInvariants(result, exactLineFormats), "") << label;
}

// The fuzz target's seeds, which hold the bad inputs in small form.
TEST(KaRichTextParserCorpusTest, SeedCorpusKeepsTheInvariants) {
    // Unity batches include sources by relative paths, so __FILE__ cannot locate the tree.
    const std::filesystem::path corpus = std::filesystem::path(KALYX_SOURCE_DIR) / "fuzz/corpus/html_subset";
    // Must stop the test here, because directory_iterator throws when the directory is missing.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        // Binary mode hands the parser the bytes as they are stored, with no change of line ends.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function called input.
        const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expectInvariants(input, false, entry.path().filename().string());
        ++files;
    }
    // Guards against a corpus that is empty or mostly gone, with which the loop would pass after
    // checking little or nothing.
    EXPECT_GE(files, 30);
}

// The bad inputs at full size: each must give a result, quickly and in linear memory.
// One test each, so that each runs under its own time limit.
struct BadInput {
    // Also becomes part of the gtest name, so it must be unique and hold only letters and digits.
    const char* label;
    // A function and not a string, so the megabytes are built only when that test runs and not
    // when the list is made.
    std::function<std::string()> make;
};

const std::vector<BadInput>& badInputs() {
    // Built on the first call, which comes while the tests are being registered, before any of
    // them runs. An input with NUL bytes must pass its length, as the last entry does with 15: a
    // string made from the bare literal would end at the first NUL.
    static const std::vector<BadInput> inputs{
        {"LessThanFlood", [] { return std::string(1 << 20, '<'); }},
        {"LessThanFloodClosedAtTheEnd", [] { return std::string(1 << 20, '<') + ">"; }},
        {"NestedInlineTags", [] { return repeat("<b><i><a href=x>", 100000) + "deep"; }},
        {"NestedLists", [] { return repeat("<ul><li><ol start=5><li>", 50000) + "x" + repeat("</ul>", 100000); }},
        {"ClosingTagsWithoutOpenings", [] { return repeat("</b></ul></h1></pre></table></td>", 20000); }},
        {"TablesNested1000Deep",
         [] { return repeat("<table><tr><td>", 1000) + "x" + repeat("</td></tr></table>", 1000); }},
        {"HundredThousandCells", [] { return "<table><tr>" + repeat("<td>c", 100000) + "</table>"; }},
        {"HundredThousandRows", [] { return "<table>" + repeat("<tr><td>r", 100000) + "</table>"; }},
        {"HundredThousandSmallTables", [] { return repeat("<table><tr><td>a</td></tr></table>", 100000); }},
        {"RowsWithoutEnd", [] { return "<table>" + repeat("<tr>", 100000); }},
        {"UnterminatedCommentAndQuote",
         [] { return "<!-- " + std::string(100000, 'x') + "<a href=\"" + std::string(1000, 'y'); }},
        {"MegabyteFamilyReusedByManyRuns",
         [] { return "<font face=\"" + std::string(1 << 20, 'F') + "\">" + repeat("a<b>b</b>", 100000); }},
        {"MegabyteHrefInALoop",
         [] { return "<a href='" + std::string(1 << 20, 'F') + "'>" + repeat("<i>x</i>", 100000); }},
        {"BigNumbers",
         [] {
             // -2147483648 is the lowest 32-bit int, and its negation does not fit into that type.
             // The padding of twenty nines is too large even for 64 bits, so reading the digits
             // must cope with overflow.
             return repeat("<table border=-2147483648 cellpadding=99999999999999999999><tr><td>x</td></tr>"
                           "</table><ol start=-2147483648><li>a</ol><font size=-2147483648>f</font>",
                           1000);
         }},
        {"EntityFloods", [] { return repeat("&#0;&#x;&#99999999999;&#-5;&abcdefghijklmno;&", 20000); }},
        {"InvalidUtf8AndNul", [] { return repeat(std::string("\x80\xff\0<b t=\"\0\xc3\">\xe2\x82", 15), 10000); }},
    };
    return inputs;
}

// The parameter is an index into badInputs(), which keeps the text and its maker out of the
// parameter itself.
class KaRichTextParserBadInputTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KaRichTextParserBadInputTest, GivesAResultThatKeepsTheInvariants) {
    const BadInput& input = badInputs()[GetParam()];
    // Asks for the looser check, since these inputs are not limited to the pieces for which the
    // exact one holds.
    expectInvariants(input.make(), false, input.label);
}

// The end of the range is exclusive and comes from the list, so a new entry gets its own test with
// no change here.
INSTANTIATE_TEST_SUITE_P(FullSize, KaRichTextParserBadInputTest, ::testing::Range<std::size_t>(0, badInputs().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(badInputs()[info.param].label);
                         });

// Markup built from the subset's pieces: every result must keep the exact invariants
// (the generator puts no line feed into character references or alternative texts).
TEST(KaRichTextParserCorpusTest, GeneratedCorpusKeepsExactInvariants) {
    // A new seed on each run covers other documents over time. The trace prints it with a failure;
    // put in here as a constant, it brings the same documents back.
    const std::uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The standard fixes this generator's sequence, and the choices below use a plain remainder
    // instead of a library distribution, so a seed gives the same documents everywhere. Adding or
    // reordering pieces changes what an old seed produces.
    std::mt19937_64 random(seed);
    // Opening and closing tags are separate pieces, so most documents have tags that overlap, are
    // never closed or close nothing. A new piece must keep line feeds out of character references
    // and alternative texts, or the exact check no longer applies.
    static const std::vector<std::string> pieces{"word",
                                                 " ",
                                                 "  \n\t ",
                                                 "&lt;",
                                                 "&#65;",
                                                 "&amp;x",
                                                 "<",
                                                 ">",
                                                 "<br>",
                                                 "<br/>",
                                                 "<hr>",
                                                 "<p>",
                                                 "</p>",
                                                 "<div align=center>",
                                                 "</div>",
                                                 "<h1>",
                                                 "</h1>",
                                                 "<h4>",
                                                 "</h4>",
                                                 "<ul>",
                                                 "</ul>",
                                                 "<ol start=2>",
                                                 "</ol>",
                                                 "<li>",
                                                 "</li>",
                                                 "<blockquote>",
                                                 "</blockquote>",
                                                 "<pre>",
                                                 "</pre>",
                                                 "<code>",
                                                 "</code>",
                                                 "<b>",
                                                 "</b>",
                                                 "<i>",
                                                 "</i>",
                                                 "<a href=\"u\">",
                                                 "</a>",
                                                 "<span style=\"color:red;font-size:9pt\">",
                                                 "</span>",
                                                 "<font face=Mono size=3>",
                                                 "</font>",
                                                 "<small>",
                                                 "<big>",
                                                 "<mark>",
                                                 "</mark>",
                                                 "<img alt=pic>",
                                                 "<img>",
                                                 "<table border=2>",
                                                 "</table>",
                                                 "<tr>",
                                                 "</tr>",
                                                 "<td>",
                                                 "</td>",
                                                 "<th bgcolor=red>",
                                                 "</th>",
                                                 "<!-- c -->",
                                                 "<unknown x=1>",
                                                 "</unknown>",
                                                 "<b/>",
                                                 "<code/>"};
    for (int document = 0; document < 3000; ++document) {
        std::string input;
        // Gives 0 to 39 pieces, so the empty document is tried as well.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            input += pieces[random() % pieces.size()];
        // The document is its own label, so a failure shows the markup that caused it.
        expectInvariants(input, true, input);
        // EXPECT does not stop the test, so without this return one fault could be reported for
        // thousands of documents.
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
