/*
 * Feeds small HTML strings to the rich text parser and compares the outcome with hand-built
 * values. A parse yields text runs with their character formats, one line format per line, and
 * tables kept apart from the runs. Tests of whole documents go through parse(), which also checks
 * the result's invariants, and then through expectRuns() or direct comparison of lineFormats and
 * tables. The table-driven tests call the parser's static helpers for colours, entities, integers,
 * attributes and styles directly.
 */
#include "gui/text/KaRichTextParser.h"
#include "gui/text/KaRichTextInvariants.h"

#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using ka::richtext::LineFormat;
using ka::richtext::ParseResult;
using ka::richtext::TableCell;
using ka::richtext::TextFormat;

namespace ka::richtext {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of LineFormat. In another namespace a failed comparison would not pick it up.
void PrintTo(const LineFormat& f, std::ostream* os) {
    *os << "{h" << f.headingLevel << " list" << f.listKind << " #" << f.listNumber << " indent" << f.indentLevel
        << " align" << f.alignment << (f.horizontalRule ? " rule}" : "}");
}
} // namespace ka::richtext

namespace {

// Starts from a default TextFormat and applies the change, so an expected format names just the
// fields that differ. A field left out is thereby expected to hold its default.
TextFormat format(const std::function<void(TextFormat&)>& change) {
    TextFormat f;
    change(f);
    return f;
}

// Shared by the tests, and const so that no test can alter what another one compares with.
const TextFormat kPlain;
const TextFormat kBold = format([](TextFormat& f) { f.bold = true; });

// Kept an aggregate so that a test can write a run as {"text", format}; the order of the two
// fields matters for that.
struct ExpectedRun {
    std::string text;
    TextFormat format;
};

// Turns a format into a short text for failure messages. Bold at 18 points gives "b 18pt"; a link
// gives "u fg0,0,238 ->" followed by its target. A field still at its default adds nothing, so
// kPlain gives an empty string.
std::string describe(const TextFormat& f) {
    std::string out;
    out += f.bold ? "b" : "";
    out += f.italic ? "i" : "";
    out += f.underline ? "u" : "";
    out += f.strikeOut ? "s" : "";
    // The colour is shown only with its flag set, because equality ignores it otherwise. Printing
    // it regardless would make two equal formats look different.
    if (f.hasColor)
        out += " fg" + std::to_string(f.color.red) + "," + std::to_string(f.color.green) + "," +
               std::to_string(f.color.blue);
    if (f.hasBackground)
        out += " bg" + std::to_string(f.background.red) + "," + std::to_string(f.background.green) + "," +
               std::to_string(f.background.blue);
    if (f.pointSize != 0)
        out += " " + std::to_string(f.pointSize) + "pt";
    if (!f.fontFamily.empty())
        out += " '" + f.fontFamily.str() + "'";
    if (!f.href.empty())
        out += " ->" + f.href.str();
    return out;
}

// Compares both lists as strings, so one failure shows every run with its text and format, even
// when the lists differ in length.
void expectRuns(const ParseResult& result, const std::vector<ExpectedRun>& expected) {
    std::vector<std::string> got;
    std::vector<std::string> want;
    for (const auto& run : result.runs)
        got.push_back("[" + run.text + "|" + describe(run.format) + "]");
    for (const auto& run : expected)
        want.push_back("[" + run.text + "|" + describe(run.format) + "]");
    EXPECT_EQ(got, want);
    // describe() shows every compared field; equality must agree with it.
    for (std::size_t i = 0; i < std::min(result.runs.size(), expected.size()); ++i)
        EXPECT_EQ(result.runs[i].format == expected[i].format, got[i] == want[i]) << i;
}

// The parameters follow the field order of LineFormat. In the expectations below, list kind 1 is a
// bulleted item and 2 a numbered one, and alignment 1 is centred and 2 right, so line(0, 2, 3, 1)
// is numbered item 3 at indent 1.
LineFormat line(std::int32_t heading = 0, std::int32_t listKind = 0, std::int32_t listNumber = 0,
                std::int32_t indent = 0, std::int32_t alignment = 0, bool rule = false) {
    return LineFormat{heading, listKind, listNumber, indent, alignment, rule};
}

// The invariant check returns an empty string when all is well, otherwise its text appears in the
// failure beside the HTML. Calling this instead of the parser gives each test that check for free.
ParseResult parse(const std::string& html) {
    const ParseResult result = KaRichTextParser::parseHtmlFull(html);
    EXPECT_EQ(ka::richtext::checkParseInvariants(result, true), "") << html;
    return result;
}

TEST(KaRichTextParserTest, PlainTextLineBreaksAndParagraphs) {
    ParseResult r = parse("hello");
    expectRuns(r, {{"hello", kPlain}});
    EXPECT_EQ(r.lineFormats, KaList<LineFormat>{line()});

    // A line break is a run of its own, and there is always one more line format than there are
    // breaks: one break here, two lines.
    r = parse("one<br>two");
    expectRuns(r, {{"one", kPlain}, {"\n", kPlain}, {"two", kPlain}});
    EXPECT_EQ(r.lineFormats.size(), 2u);

    // The white space between the two paragraphs gives no run. Each closing tag ends its line, so
    // two breaks leave a third, empty line behind.
    r = parse("<p>first</p>\n  <p>second</p>");
    expectRuns(r, {{"first", kPlain}, {"\n", kPlain}, {"second", kPlain}, {"\n", kPlain}});
    EXPECT_EQ(r.lineFormats.size(), 3u);

    expectRuns(parse("<b>bold</b> plain"), {{"bold", kBold}, {" plain", kPlain}});
    // The "<" has no ">" after it and so stays text. Inside a table the same situation drops it,
    // as the Tables test shows.
    expectRuns(parse("a < b"), {{"a < b", kPlain}});
    // Spaces, tabs and newlines in a row shrink to one space, at both ends of the text too; they
    // are not trimmed away.
    expectRuns(parse("  many \t\n spaces  "), {{" many spaces ", kPlain}});
    expectRuns(parse("<img src=\"http://x/y.png\">"), {{"[image]", kPlain}});
    // The alternative text is not decoded.
    expectRuns(parse("<img alt=\"a &amp; b\">"), {{"a &amp; b", kPlain}});
}

TEST(KaRichTextParserTest, RulesHeadingsListsAndQuotes) {
    // The rule takes a line to itself: the first break ends "text", the second ends the rule's
    // line, and a fresh line follows. That makes three line formats with the rule in the middle.
    ParseResult r = parse("text<hr>");
    expectRuns(r, {{"text", kPlain}, {"\n", kPlain}, {"\n", kPlain}});
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas
    // into extra macro arguments.
    EXPECT_EQ(r.lineFormats, (KaList<LineFormat>{line(), line(0, 0, 0, 0, 0, true), line()}));

    // A heading shows up twice: as bold 18 points on the run and as level 2 on the line. The break
    // after it is already plain, so the heading's look does not leak into the body.
    r = parse("<h2>Title</h2>body");
    const TextFormat h2 = format([](TextFormat& f) {
        f.bold = true;
        f.pointSize = 18;
    });
    expectRuns(r, {{"Title", h2}, {"\n", kPlain}, {"body", kPlain}});
    EXPECT_EQ(r.lineFormats, (KaList<LineFormat>{line(2), line()}));

    // Numbering begins at the start attribute and goes up by one for each item. The line opened
    // after the second item keeps indent 1, since the list was still open then, but has no list
    // kind.
    r = parse("<ol start=\"3\"><li>three</li><li>four</li></ol>");
    expectRuns(r, {{"three", kPlain}, {"\n", kPlain}, {"four", kPlain}, {"\n", kPlain}});
    EXPECT_EQ(r.lineFormats, (KaList<LineFormat>{line(0, 2, 3, 1), line(0, 2, 4, 1), line(0, 0, 0, 1)}));

    // Only one break separates "b" from "c", although the inner item, the inner list and the outer
    // item all close between them. A close on a line that is still empty adds no further break.
    r = parse("<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>");
    expectRuns(r, {{"a", kPlain}, {"\n", kPlain}, {"b", kPlain}, {"\n", kPlain}, {"c", kPlain}, {"\n", kPlain}});
    EXPECT_EQ(r.lineFormats,
              (KaList<LineFormat>{line(0, 1, 0, 1), line(0, 1, 0, 2), line(0, 1, 0, 1), line(0, 0, 0, 1)}));

    // The quote adds its indent to that of the list, 1 + 1 = 2. Its closing break opens a line at
    // indent 1, and "x" then lands on that line.
    r = parse("<ul><li><blockquote>q</blockquote></li></ul>x");
    // The last line opened while the list was open keeps its indentation.
    EXPECT_EQ(r.lineFormats, (KaList<LineFormat>{line(0, 1, 0, 2), line(0, 0, 0, 1)}));
    r = parse("<blockquote>q</blockquote>");
    EXPECT_EQ(r.lineFormats, (KaList<LineFormat>{line(0, 0, 0, 1), line()}));

    // Alignment is read from the style or from the align attribute, in either letter case. Left is
    // 0, the same as no alignment, so the third line equals the default one opened after it.
    r = parse("<p style=\"TEXT-ALIGN: Center\">c</p><div align=RIGHT>r</div><p style=\"text-align:left\">l</p>");
    EXPECT_EQ(r.lineFormats, (KaList<LineFormat>{line(0, 0, 0, 0, 1), line(0, 0, 0, 0, 2), line(), line()}));
}

TEST(KaRichTextParserTest, InlineTagsFontsAndMisNesting) {
    const TextFormat italic = format([](TextFormat& f) { f.italic = true; });
    const TextFormat both = format([](TextFormat& f) { f.bold = f.italic = true; });
    // A closing tag brings back the format from before the latest open inline tag, whatever name
    // it has. Here </b> ends the italic and leaves " italic" bold, and </i> then restores plain.
    expectRuns(parse("<b>bold <i>both</b> italic</i> plain"),
               {{"bold ", kBold}, {"both", both}, {" italic", kBold}, {" plain", kPlain}});
    (void)italic;

    const TextFormat red36 = format([](TextFormat& f) {
        f.pointSize = 36;
        f.hasColor = true;
        f.color = {255, 0, 0};
    });
    // Font size 7 maps to 36 points. Size 8 is out of range and leaves the size unset rather than
    // being cut to 7.
    expectRuns(parse("<font size=\"7\" color=\"red\">big</font><font size=8>same</font>"),
               {{"big", red36}, {"same", kPlain}});

    // Only the first family of the list is kept, "12px" is taken as 12 points without conversion,
    // and weight 700 counts as bold.
    const TextFormat span = format([](TextFormat& f) {
        f.fontFamily = KaString("Arial");
        f.pointSize = 12;
        f.bold = true;
    });
    expectRuns(parse("<span style=\"font-family: Arial, 'Helvetica'; font-size: 12px; font-weight: 700\">x</span>"),
               {{"x", span}});

    // A link brings its own underline and blue colour; the target is stored as read, scheme
    // included.
    const TextFormat link = format([](TextFormat& f) {
        f.underline = true;
        f.hasColor = true;
        f.color = {0, 0, 238};
        f.href = KaString("javascript:alert(1)");
    });
    const TextFormat marked = format([](TextFormat& f) {
        f.hasBackground = true;
        f.background = {255, 255, 0};
    });
    const TextFormat courier = format([](TextFormat& f) { f.fontFamily = KaString("Courier New"); });
    // The break before "p q" already has the courier format, so <pre> changes the format before it
    // ends the line. Its double space still shrinks to one. "p q" and "c" have equal formats and
    // yet stay two runs.
    expectRuns(parse("<a href=\"javascript:alert(1)\">j</a><mark>m</mark><pre>p  q</pre><code>c</code>"),
               {{"j", link}, {"m", marked}, {"\n", courier}, {"p q", courier}, {"c", courier}});

    const TextFormat small10 = format([](TextFormat& f) { f.pointSize = 10; });
    const TextFormat small8 = format([](TextFormat& f) { f.pointSize = 8; });
    const TextFormat big18 = format([](TextFormat& f) { f.pointSize = 18; });
    // Nested steps are 2 points each: the first <small> gives 10, the next 8, and <big> inside
    // them goes back up to 10. From an unset size, <big> starts at 16 in the next check.
    expectRuns(parse("<small>a<small>b<big>c</big></small></small>"), {{"a", small10}, {"b", small8}, {"c", small10}});
    expectRuns(parse("<big>a<big>b</big></big><s>s</s><del>d</del><u>u</u><sub>n</sub>"),
               {{"a", format([](TextFormat& f) { f.pointSize = 16; })},
                {"b", big18},
                {"s", format([](TextFormat& f) { f.strikeOut = true; })},
                {"d", format([](TextFormat& f) { f.strikeOut = true; })},
                {"u", format([](TextFormat& f) { f.underline = true; })},
                {"n", kPlain}});
    // Self-closing inline, pre and code forms leave later text alone; surplus closings restore nothing.
    expectRuns(parse("<b/>x<code/>y</b></i>z"), {{"x", kPlain}, {"y", kPlain}, {"z", kPlain}});
    // Script and style contents stay plain text: nothing is run.
    expectRuns(parse("<script>alert(1)</script>"), {{"alert(1)", kPlain}});
}

TEST(KaRichTextParserTest, Tables) {
    // A table leaves only a break in the runs; its cells live in r.tables, tied to the text by the
    // index of the line it stands on.
    ParseResult r = parse("<table><tr><td>a</td><th>b</th></tr></table>");
    expectRuns(r, {{"\n", kPlain}});
    ASSERT_EQ(r.tables.size(), 1u);
    EXPECT_EQ(r.tables[0].line, 0);
    ASSERT_EQ(r.tables[0].rows.size(), 1u);
    ASSERT_EQ(r.tables[0].rows[0].size(), 2u);
    EXPECT_EQ(r.tables[0].rows[0][0].text, "a");
    EXPECT_FALSE(r.tables[0].rows[0][0].isHeader);
    EXPECT_EQ(r.tables[0].rows[0][1].text, "b");
    EXPECT_TRUE(r.tables[0].rows[0][1].isHeader);
    EXPECT_EQ(r.tables[0].rows[0][1].format, kBold);
    // These are the values used when the attributes are missing: border 1, padding 4 and no
    // background.
    EXPECT_EQ(r.tables[0].border, 1);
    EXPECT_EQ(r.tables[0].cellPadding, 4);
    EXPECT_FALSE(r.tables[0].hasBackground);

    r = parse("<p>before</p><table bgcolor=\"#010203\" border=3 cellpadding=\"-2147483648\" "
              "style=\"BACKGROUND-COLOR: navy\"><tr><td bgcolor=teal style=\"background-color: #fff\">a<br>b</td>"
              "<td bgcolor=nothing>c<table><tr><td>in</td></tr></table>d &amp;</td></tr></table>after");
    expectRuns(r, {{"before", kPlain}, {"\n", kPlain}, {"\n", kPlain}, {"after", kPlain}});
    ASSERT_EQ(r.tables.size(), 1u);
    const auto& table = r.tables[0];
    EXPECT_EQ(table.line, 1);
    EXPECT_EQ(table.border, 3);
    // The literal 2147483648 does not fit an int, so the smallest value is written as a
    // subtraction.
    EXPECT_EQ(table.cellPadding, -2147483647 - 1) << "kept as read";
    EXPECT_TRUE(table.hasBackground);
    EXPECT_EQ(table.background, (KaColor{0, 0, 128})) << "the style wins over bgcolor";
    ASSERT_EQ(table.rows.size(), 1u);
    ASSERT_EQ(table.rows[0].size(), 2u);
    const TableCell& first = table.rows[0][0];
    // Inside a cell <br> becomes a newline in the cell's text and does not open a line in the
    // document.
    EXPECT_EQ(first.text, "a\nb");
    EXPECT_TRUE(first.hasBackground);
    EXPECT_EQ(first.background, (KaColor{255, 255, 255}));
    const TableCell& second = table.rows[0][1];
    EXPECT_EQ(second.text, "cind &amp;") << "nested table text joins the cell, undecoded";
    // An unreadable bgcolor leaves a cell without background. For a table the outcome differs, as
    // checked further down.
    EXPECT_FALSE(second.hasBackground);

    // A new row closes an open one; rows of an unterminated table stay, its open row does not.
    r = parse("<table><tr><td>a<tr><td>b</table>");
    ASSERT_EQ(r.tables[0].rows.size(), 2u);
    EXPECT_EQ(r.tables[0].rows[1][0].text, "b");
    r = parse("<table><tr><td>a</td></tr><tr><td>b");
    ASSERT_EQ(r.tables.size(), 1u);
    ASSERT_EQ(r.tables[0].rows.size(), 1u);
    EXPECT_EQ(r.tables[0].rows[0][0].text, "a");
    // A table whose bgcolor is no colour still has a (white) background.
    r = parse("<table bgcolor=zzz><tr><td>x</td></tr></table>");
    EXPECT_TRUE(r.tables[0].hasBackground);
    EXPECT_EQ(r.tables[0].background, (KaColor{255, 255, 255}));
    // Cells outside a row are dropped at the close; "<" without ">" is dropped inside a table.
    r = parse("<table><td>lost</td></table>x<table><tr><td>a<b");
    EXPECT_TRUE(r.tables[0].rows.empty());
    EXPECT_TRUE(r.tables[1].rows.empty());
}

TEST(KaRichTextParserTest, ColourTable) {
    struct Case {
        const char* text;
        bool ok;
        KaColor colour;
    };
    // Short hex doubles each digit: a becomes aa, which is 170. Components are cut to 0..255, so
    // 300 gives 255 and -5 gives 0. "10%" counts as plain 10, not as a share of 255, and a fourth
    // number in rgb() is ignored.
    const Case cases[] = {
        {"#abc", true, {170, 187, 204}},
        {"#AABBCC", true, {170, 187, 204}},
        {"rgb(300, -5, 7)", true, {255, 0, 7}},
        {"rgb(1,2)", false, {}},
        {"RED", true, {255, 0, 0}},
        {" navy ", true, {0, 0, 128}},
        {"rgba(1,2,3,4)", false, {}},
        {"#abcd", false, {}},
        {"#ab", false, {}},
        {"#ggg", false, {}},
        {"rgb(10%, 20, 30)", true, {10, 20, 30}},
        {"rgb(1,2,3,4)", true, {1, 2, 3}},
        {"", false, {}},
        {"rgb(a,b,c)", false, {}},
        {"Grey", true, {128, 128, 128}},
        {"fuchsia", true, {255, 0, 255}},
        {"silver", true, {192, 192, 192}},
        {"lightblue", false, {}},
    };
    for (const Case& c : cases) {
        // A recognisable start value shows that a failed parse leaves the output untouched.
        // "rgb(1,2,3,4)" yields the very same colour, so for that row the return value carries the
        // check.
        KaColor colour{1, 2, 3};
        EXPECT_EQ(KaRichTextParser::parseCssColor(c.text, colour), c.ok) << c.text;
        EXPECT_EQ(colour, c.ok ? c.colour : (KaColor{1, 2, 3})) << c.text;
    }
}

TEST(KaRichTextParserTest, EntityTable) {
    // Names are matched with their letter case, so "&LT;" is copied. A number without digits is
    // copied too, while one that is negative, malformed or beyond the accepted codes turns into
    // "?". An unknown name is copied up to its ";", which is why the "lt" inside "&a&lt;" is not
    // decoded.
    const std::pair<const char*, const char*> cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;&nbsp;", "<>&\"' "},
        {"&LT;&foo;", "&LT;&foo;"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&#233;", "?"},
        {"&#0;", "?"},
        {"&#;&#x;", "&#;&#x;"},
        {"&#99999999999;&#-5;&#x110000;&#12a;", "????"},
        {"&#00000000000065;", "A"},                   // the ";" 16 bytes after the "&"
        {"&#000000000000065;", "&#000000000000065;"}, // 17 bytes: out of reach
        {"a & b;", "a & b;"},
        {"&amp", "&amp"},
        {"&a&lt;", "&a&lt;"},
        {"&&lt;", "&&lt;"}, // the first "&" reaches the ";": an unknown name, copied
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(KaRichTextParser::decodeHtmlEntities(input), output) << input;
}

TEST(KaRichTextParserTest, IntegerAndAttributeTables) {
    // Leading spaces and a sign are accepted, and reading stops at the first character that is no
    // digit, so "  -7px" gives -7.
    const std::pair<const char*, std::int32_t> good[] = {
        {"42", 42}, {"  -7px", -7}, {"+5", 5}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"007", 7}};
    for (const auto& [text, expected] : good) {
        std::int32_t value = 99;
        EXPECT_TRUE(KaRichTextParser::parseInt(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // Fails without a digit right after the sign and one step past either limit. The last number
    // does not fit a signed 64-bit integer either, so range has to be checked while digits are
    // added. The 99 must survive each failure.
    for (const char* text : {"", "px", "-", "+ 5", "2147483648", "-2147483649", "12345678901234567890"}) {
        std::int32_t value = 99;
        EXPECT_FALSE(KaRichTextParser::parseInt(text, value)) << text;
        EXPECT_EQ(value, 99) << text;
    }

    // An unquoted value ends at a space or ">". The "=" must follow the name directly, and a quote
    // without its partner gives nothing. An empty result therefore does not tell a missing
    // attribute from an unusable one.
    const std::tuple<const char*, const char*, const char*> attributes[] = {
        {"data-href=\"x\" href=\"y\"", "href", "x"}, // a substring match, as documented
        {"title=a b", "title", "a"},
        {"TITLE='b c'", "Title", "b c"},
        {"title=\"unterminated", "title", ""},
        {"title=", "title", ""},
        {"title = \"x\"", "title", ""},
        {"a=b>c", "a", "b"},
        {"x=1", "y", ""},
    };
    for (const auto& [text, name, value] : attributes)
        EXPECT_EQ(KaRichTextParser::extractAttribute(text, name), value) << text;
}

TEST(KaRichTextParserTest, InlineStyleTable) {
    struct Case {
        const char* style;
        TextFormat expected;
    };
    // Beginning with italic shows two things: that declarations keep what they do not mention, and
    // that "font-style: normal" really clears it. It must be set before the cases are built, since
    // from() copies it then.
    TextFormat start;
    start.italic = true;
    const auto from = [&start](const std::function<void(TextFormat&)>& change) {
        TextFormat f = start;
        change(f);
        return f;
    };
    // A value that cannot be used skips only its own declaration: after "color: nope" the
    // background still applies. Bold begins between 500 and 600. Property names are trimmed and
    // matched in either case, and pieces without a colon are passed over.
    const Case cases[] = {
        {"font-size: x-large", from([](TextFormat& f) { f.pointSize = 18; })},
        {"font-size: LARGE", from([](TextFormat& f) { f.pointSize = 14; })},
        {"font-size: xx-small", from([](TextFormat& f) { f.pointSize = 7; })},
        {"font-size: 0", start},
        {"font-size: huge", start},
        {"font-weight: 500", start},
        {"font-weight: 600", from([](TextFormat& f) { f.bold = true; })},
        {"font-weight: bolder", from([](TextFormat& f) { f.bold = true; })},
        {"text-decoration: line-through", from([](TextFormat& f) { f.strikeOut = true; })},
        {"text-decoration-line: underline", from([](TextFormat& f) { f.underline = true; })},
        {"font-family: \"Times New Roman\", serif",
         from([](TextFormat& f) { f.fontFamily = KaString("Times New Roman"); })},
        {"color: nope; background: #fff", from([](TextFormat& f) {
             f.hasBackground = true;
             f.background = {255, 255, 255};
         })},
        {"font-style: normal", from([](TextFormat& f) { f.italic = false; })},
        {";;no colon; COLOR : Blue ;", from([](TextFormat& f) {
             f.hasColor = true;
             f.color = {0, 0, 255};
         })},
    };
    for (const Case& c : cases) {
        const TextFormat got = KaRichTextParser::parseInlineStyle(c.style, start);
        EXPECT_EQ(describe(got), describe(c.expected)) << c.style;
        EXPECT_TRUE(got == c.expected) << c.style;
    }
}

TEST(KaRichTextParserTest, NumbersSaturate) {
    // The counter is kept one below the next number. For 2147483647 it starts at 2147483646, "b"
    // takes it to the limit, and "c" stays there instead of wrapping.
    ParseResult r =
        parse("<ol start=\"-2147483648\"><li>a</li></ol><ol start=\"2147483647\"><li>b</li><li>c</li></ol>");
    EXPECT_EQ(r.lineFormats[0].listNumber, -2147483647) << "start - 1 stays at the bound, then counts up";
    EXPECT_EQ(r.lineFormats[1].listNumber, 2147483647);
    EXPECT_EQ(r.lineFormats[2].listNumber, 2147483647);
    r = parse("<span style=\"font-size: 2147483647pt\"><big>x</big></span>");
    EXPECT_EQ(r.runs[0].format.pointSize, 2147483647);
}

TEST(KaRichTextParserTest, FontFamiliesAndSizesForFonts) {
    for (const char* family : {"Arial", "Courier New", "DejaVu Sans Mono 2"})
        EXPECT_TRUE(KaRichTextParser::isUsableFontFamily(family)) << family;
    // One byte over the longest accepted name; the check with 64 below marks the other side of the
    // limit.
    const std::string tooLong(65, 'F');
    for (const std::string& family : {std::string(), std::string("-adobe-"), std::string("A*"), std::string("A?"),
                                      std::string("caf\xc3\xa9"), std::string("a\tb"), tooLong})
        EXPECT_FALSE(KaRichTextParser::isUsableFontFamily(family)) << family;
    EXPECT_TRUE(KaRichTextParser::isUsableFontFamily(std::string(64, 'F')));
    // The cap of 256 belongs to this helper, not to the parse, which keeps a size of 2147483647 in
    // the test above. A caller that wants bounded values has to ask for them.
    EXPECT_EQ(KaRichTextParser::usablePointSize(2147483647), 256);
    EXPECT_EQ(KaRichTextParser::usablePointSize(12), 12);
    // The parse keeps what it read.
    const ParseResult r = parse("<font face=\"-*-\">x</font>");
    EXPECT_EQ(r.runs[0].format.fontFamily, "-*-");
}

TEST(KaRichTextParserTest, FormatEqualityIgnoresColoursBehindFalseFlags) {
    TextFormat a;
    TextFormat b;
    b.color = {1, 2, 3};
    b.background = {4, 5, 6};
    EXPECT_TRUE(a == b);
    a.hasColor = b.hasColor = true;
    EXPECT_FALSE(a == b);
    // Makes the colours equal again, so that the href alone decides the last comparison.
    b.color = a.color;
    b.href = KaString("x");
    EXPECT_FALSE(a == b);
}

} // namespace
