/*
 * Checks which byte ranges of a log line the highlighter colours, and with which format. The
 * fixture attaches a highlighter to a new document for each test; setting the document's text is
 * what triggers the colouring, and the tests read the result back from each block's layout ranges.
 * Formats are turned into single letters by comparing them with the highlighter's own, so a table
 * row can state a whole expectation as start, length and letter.
 */
#include "console/NeritVpnLogSyntaxHighlighter.h"

#include "gui/text/KaTextDocument.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One recorded range: start, length and which of the highlighter's formats it uses.
struct Range {
    int start;
    int length;
    char format; // 't'ime stamp, 'a'ccent, 'i'nfo, 's'uccess, 'e'rror
    friend bool operator==(const Range&, const Range&) = default;
};

// GoogleTest finds this through the argument's namespace and uses it to print ranges in a failed
// comparison; without it they would show as raw bytes.
std::ostream& operator<<(std::ostream& os, const Range& r) {
    return os << "{" << r.start << "," << r.length << "," << r.format << "}";
}

class NeritVpnLogSyntaxHighlighterTest : public ::testing::Test {
protected:
    void SetUp() override {
        document = new KaTextDocument();
        highlighter = new NeritVpnLogSyntaxHighlighter(document);
        highlighter->setDocument(document);
    }
    void TearDown() override { delete document; }

    // The first equal format wins, so two formats with identical properties would both be reported
    // under the earlier letter.
    char nameOf(const KaTextCharFormat& format) const {
        if (format == highlighter->timeStampFormat())
            return 't';
        if (format == highlighter->accentFormat())
            return 'a';
        if (format == highlighter->infoFormat())
            return 'i';
        if (format == highlighter->successFormat())
            return 's';
        if (format == highlighter->errorFormat())
            return 'e';
        // No expected range uses this letter, so a format that is none of the five fails the
        // comparison.
        return '?';
    }

    // Reads block 0 only, so the text must be a single line. The ranges keep the order in which
    // the layout holds them and are not sorted.
    std::vector<Range> rangesOf(const std::string& line) {
        document->setPlainText(KaString(line));
        std::vector<Range> out;
        for (const auto& range : document->block(0).layoutFormatRanges)
            out.push_back({range.start, range.length, nameOf(range.format)});
        return out;
    }

    KaTextDocument* document = nullptr;
    NeritVpnLogSyntaxHighlighter* highlighter = nullptr;
};

TEST_F(NeritVpnLogSyntaxHighlighterTest, FormatsCarryTheirColours) {
    EXPECT_EQ(highlighter->timeStampFormat().foreground, (KaColor{127, 145, 151}));
    EXPECT_EQ(highlighter->accentFormat().foreground, (KaColor{220, 154, 84}));
    EXPECT_EQ(highlighter->infoFormat().foreground, (KaColor{94, 156, 194}));
    EXPECT_EQ(highlighter->successFormat().foreground, (KaColor{86, 176, 145}));
    EXPECT_EQ(highlighter->errorFormat().foreground, (KaColor{214, 110, 110}));
    EXPECT_TRUE(highlighter->errorFormat().foregroundSet);
    EXPECT_EQ(highlighter->errorFormat().weight, 700);
    EXPECT_TRUE(highlighter->errorFormat().weightSet);
    EXPECT_FALSE(highlighter->infoFormat().weightSet);
    EXPECT_EQ(highlighter->className(), "NeritVpnLogSyntaxHighlighter");
    EXPECT_EQ(highlighter->classHierarchy().front(), "NeritVpnLogSyntaxHighlighter");
    EXPECT_EQ(highlighter->classHierarchy()[1], "KaSyntaxHighlighter");
}

TEST_F(NeritVpnLogSyntaxHighlighterTest, RangesPerLine) {
    struct Case {
        std::string line;
        std::vector<Range> ranges;
    };
    // Vectors compare element by element, so the order of ranges counts as well: in the "VPN RX
    // VPN TX" row the accent at 7 comes before the info range at 0. Starts are byte offsets, which
    // is why "ready" after a two-byte character starts at 2.
    const std::vector<Case> cases = {
        {"12:34:56 VPN TX ok", {{0, 8, 't'}, {9, 6, 'a'}}},
        {"1:2:3 ERROR", {{6, 5, 'e'}}}, // byte 2 is no colon: no time stamp
        {"12:34:5", {}},                // seven bytes: too short for a stamp
        {"12:34:56", {{0, 8, 't'}}},
        {"Disconnected", {{0, 12, 'e'}}}, // "connected" inside it stays plain
        {"ERRORS", {}},
        {"ERROR: boom (ready)", {{0, 5, 'e'}, {13, 5, 's'}}},
        {"already READY", {}},
        {"VPN RX VPN TX RTSP DISCOVERY", {{7, 6, 'a'}, {0, 6, 'i'}, {14, 4, 'a'}, {19, 9, 'i'}}},
        {"FAILED_connected ready_", {{0, 6, 'e'}, {7, 9, 's'}, {17, 5, 's'}}}, // underscores are boundaries
        {"ready ready", {{0, 5, 's'}, {6, 5, 's'}}},
        {"Connecting Authenticated connected", {{0, 10, 'i'}, {11, 13, 's'}, {25, 9, 's'}}},
        {"\xC3\xA9ready\xC3\xA9", {{2, 5, 's'}}}, // bytes of multi-byte characters are boundaries
        {"ready1 2ready", {}},
        {"", {}},
        {"E", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rangesOf(c.line), c.ranges) << c.line;
}

// Two ranges on the first line are the time stamp and ERROR; the empty middle line shows that
// colouring goes on past a line without matches.
TEST_F(NeritVpnLogSyntaxHighlighterTest, EveryLineOfADocumentIsColoured) {
    document->setPlainText("12:00:00 ERROR\nplain\nready");
    ASSERT_EQ(document->blockCount(), 3);
    EXPECT_EQ(document->block(0).layoutFormatRanges.size(), 2u);
    EXPECT_TRUE(document->block(1).layoutFormatRanges.empty());
    EXPECT_EQ(document->block(2).layoutFormatRanges.size(), 1u);
}

TEST_F(NeritVpnLogSyntaxHighlighterTest, HugeLineEndsWithEveryMatch) {
    std::string line;
    for (int i = 0; i < 50000; ++i)
        line += "x ERROR ";
    // The 50000 repeats of eight bytes fill 400000, so this lengthens the line to 1048576 bytes
    // with one long unmatched word. The last ERROR starts at 49999 * 8 + 2 = 399994.
    line.resize(1 << 20, 'y');
    const auto ranges = rangesOf(line);
    EXPECT_EQ(ranges.size(), 50000u);
    EXPECT_EQ(ranges.back(), (Range{static_cast<int>(49999 * 8 + 2), 5, 'e'}));
}

} // namespace
