// Word wrapping of painted text, measured with a fixed-width stand-in font: one unit
// per character, so the expected lines can be read off the case.
#include "gui/platform/KaTextLineWrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts characters, not bytes: a UTF-8 continuation byte has the form 10xxxxxx and adds nothing.
// The five bytes C5 81 C3 B3 64 therefore measure 3.
long long characters(std::string_view run) {
    long long count = 0;
    for (unsigned char byte : run)
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Returns the byte offset behind the last character that fits, so a caller can cut there. Each
// step takes a lead byte and then all its continuation bytes: of C5 81 C3 B3 64 C5 BA, a width of
// 3 takes 5 bytes. A width of 0 or less gives 0.
std::size_t fittingCharacters(std::string_view run, long long width) {
    std::size_t at = 0;
    for (long long taken = 0; at < run.size() && taken < width; ++taken) {
        ++at;
        while (at < run.size() && (static_cast<unsigned char>(run[at]) & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

// Copies the lines into strings, so that a whole result compares with a case's expected list in
// one step.
std::vector<std::string> wrap(std::string_view text, long long width) {
    std::vector<std::string> out;
    for (std::string_view line : kaWrapTextLines(text, width, {characters, fittingCharacters}))
        out.emplace_back(line);
    return out;
}

} // namespace

// One table holds all the breaking rules, in their order of preference: a line feed, then a space
// or the end of a slash, then an underscore for a piece too long for a row of its own, and last a
// cut between characters.
TEST(KaTextLineWrap, BreaksAtSpacesSlashesAndLineFeedsAndCutsOnlyOverlongPieces) {
    struct Case {
        const char* name;
        std::string text;
        long long width;
        std::vector<std::string> lines;
    };
    // A piece joins the row only if the whole of it fits. In the folder case, at width 20, "Log:
    // /tmp/nerit/" takes 16 and "KaCrashDumps/" would bring it to 29, so it starts a new row; with
    // "NeritVpnConsole/" behind it that row would reach 29 too. The tail of a cut piece is an
    // ordinary row start: at width 4, "h/" still has room for "ij".
    const std::vector<Case> cases = {
        {"fits on one line", "Time: now", 20, {"Time: now"}},
        {"breaks between words", "the quick brown fox", 10, {"the quick", "brown fox"}},
        {"line feeds always break",
         "Time: 1\nStage: opening\r\nReason: x",
         40,
         {"Time: 1", "Stage: opening", "Reason: x"}},
        {"a blank line keeps its place", "a\n\nb", 10, {"a", "", "b"}},
        {"spaces at a wrapped line's ends are dropped", "  aa   bb  ", 3, {"aa", "bb"}},
        {"an overlong word is cut between characters", "abcdefgh ij", 3, {"abc", "def", "gh", "ij"}},
        {"a cut never splits a UTF-8 character",
         "\xC5\x81\xC3\xB3\x64\xC5\xBA",
         3,
         {"\xC5\x81\xC3\xB3\x64", "\xC5\xBA"}},
        {"a width below one character still advances", "abc", 0, {"a", "b", "c"}},
        {"empty text is one empty line", "", 10, {""}},
        {"a path breaks after a folder's slash",
         "Log: /tmp/nerit/KaCrashDumps/NeritVpnConsole/run.log",
         20,
         {"Log: /tmp/nerit/", "KaCrashDumps/", "NeritVpnConsole/", "run.log"}},
        {"a slash break and a space break on one line", "see a/b/c now", 6, {"see a/", "b/c", "now"}},
        {"a path's leading slash stays with its first folder", "/abcdefgh/ij", 4, {"/abc", "defg", "h/ij"}},
        {"a double slash is not split", "https://host/x", 9, {"https://", "host/x"}},
        {"a slash before a space is no break of its own", "a/ b", 2, {"a/", "b"}},
        {"an overlong word breaks after an underscore before it is cut",
         "Log: a/NeritVpnConsole_runtime.log",
         20,
         {"Log: a/", "NeritVpnConsole_", "runtime.log"}},
        {"the last underscore that fits is taken", "aa_bb_cc_dd", 7, {"aa_bb_", "cc_dd"}},
        {"a word that fits its line keeps its underscores", "see my_var now", 8, {"see", "my_var", "now"}},
        {"an underscore leading the piece is no break", "_abcdefg", 4, {"_abc", "defg"}},
        {"an underscore past the room is no break", "abcdef_g", 4, {"abcd", "ef_g"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.name;
}

// With no space, slash or underscore in the text, each row can only end at the cut, so each one
// but the last has to be full.
TEST(KaTextLineWrap, ALongLineWithoutSpacesIsCutIntoWholeRows) {
    const std::string text(100000, 'x');
    const auto lines = kaWrapTextLines(text, 70, {characters, fittingCharacters});
    // The division rounds up: 100000 / 70 leaves a rest, so there are 1428 full rows and one of
    // 40, 1429 in all. The loop below leaves that last row out.
    ASSERT_EQ(lines.size(), (text.size() + 69) / 70);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 70u);
}

// Every row of a long identifier ends after its last underscore that fits, and finding
// it looks only at what fits the row: the whole line wraps in about one pass.
TEST(KaTextLineWrap, ALongLineOfUnderscoredWordsBreaksAfterAnUnderscoreOnEveryRow) {
    std::string text;
    // Each word adds 10 characters, so the text ends at exactly 98000.
    while (text.size() < 98000)
        text += "abcdefghi_";
    const auto lines = kaWrapTextLines(text, 75, {characters, fittingCharacters});
    // A row of 75 holds seven words of 10 and half of the eighth. Breaking after the seventh
    // underscore makes rows of 70, and 98000 / 70 = 1400 with no rest.
    ASSERT_EQ(lines.size(), 1400u);
    // The text repeats every 10 characters and rows are 70 long, so each row equals the first 70
    // characters.
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], std::string_view(text).substr(0, 70)) << "row " << i;
}

// A text fitted into a box of so many lines: whole while it wraps into them, else its
// last line carries the rest as far as it fits before "…" (the stand-in font measures
// "…" as one unit).
TEST(KaTextLineWrap, FittingKeepsTheWholeTextUntilTheLinesRunOutThenEndsInAnEllipsis) {
    const std::string ellipsis = kKaEllipsis;
    struct Case {
        const char* name;
        std::string text;
        long long width;
        int maxLines;
        std::vector<std::string> lines;
        // True when no text was left out. Line feeds that became spaces on the last line do not
        // count as a loss.
        bool whole;
    };
    // The last line keeps one unit for the ellipsis. At width 10 "brown fox jumps" needs 15, so 9
    // units stay, "brown fox", and the ellipsis makes 10. This cut falls between characters, not
    // words: "ab cd" at width 2 becomes "a" and the ellipsis. Blanks left at the cut go as well:
    // at width 6 "aaaa bbbbbbbb" keeps "aaaa " and then loses the space.
    const std::vector<Case> cases = {
        {"fits on one line", "Signed in", 20, 3, {"Signed in"}, true},
        {"wraps whole into exactly the lines it has", "the quick brown fox", 10, 2, {"the quick", "brown fox"}, true},
        {"one line too many: the last line ends in the ellipsis",
         "the quick brown fox jumps",
         10,
         2,
         {"the quick", "brown fox" + ellipsis},
         false},
        {"a one-line box shortens the text on its line", "sign-in refused", 8, 1, {"sign-in" + ellipsis}, false},
        {"blanks before the ellipsis are dropped", "aaaa bbbbbbbb", 6, 1, {"aaaa" + ellipsis}, false},
        {"line feeds in a rest that fits read as spaces", "a\nb\nc\nd", 5, 2, {"a", "b c d"}, true},
        {"line feeds in a rest too long read as spaces", "a\nb\nc\nd\ne", 5, 2, {"a", "b c" + ellipsis}, false},
        {"no lines asked for counts as one", "ab cd", 2, 0, {"a" + ellipsis}, false},
        {"a box too narrow for a character keeps the ellipsis", "abc def", 1, 1, {ellipsis}, false},
        {"a UTF-8 character is never split",
         "\xC5\x81\xC3\xB3\x64\xC5\xBA \xC5\x81\xC3\xB3\x64\xC5\xBA",
         4,
         1,
         {"\xC5\x81\xC3\xB3\x64" + ellipsis},
         false},
    };
    for (const Case& c : cases) {
        // The lines and the flag are checked apart, since a wrong flag can come with the right
        // lines.
        const KaFittedTextLines fitted = kaFitTextLines(c.text, c.width, c.maxLines, {characters, fittingCharacters});
        EXPECT_EQ(fitted.lines, c.lines) << c.name;
        EXPECT_EQ(fitted.whole, c.whole) << c.name;
    }
}
