/*
 * Checks KaPieceTable by making the same edits on the table and on a plain std::string, then
 * comparing what both answer. Reference indexes the string by a simple scan, and expectSameAnswers
 * puts its results against the table's for lines, offsets and substrings. The random tests differ
 * in size and in how often they compare; the smaller tests use fixed texts with answers written
 * out. Seeds drawn from random_device go into the failure trace, because a failing run can be
 * repeated only with its seed. The closing tests cover snapshots, which must keep their text
 * through later edits, and the memory that short tables hold.
 */
#include "gui/text/KaPieceTable.h"
#include "gui/text/KaLineFeedCount.h"
#include "gui/text/KaUtf8Walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What every query must answer, worked out naively from a plain string.
struct Reference {
    std::string text;
    // Offset at which each line begins, in ascending order, which lineForOffset relies on for its
    // binary search. It starts with 0, so an empty text still has one line.
    std::vector<std::uint64_t> starts{0};

    // Only a line feed ends a line; a carriage return is ordinary content. "a\nb\n" gives the
    // starts 0, 2 and 4, the last being an empty line after the final line feed.
    explicit Reference(std::string value) : text(std::move(value)) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n')
                starts.push_back(i + 1);
        }
    }
    std::int64_t lineCount() const { return static_cast<std::int64_t>(starts.size()); }
    // Lines below 1 start at 0 and lines past the last start at the end of the text, so an
    // out-of-range line number still has a defined answer.
    std::uint64_t lineStart(std::int64_t line) const {
        if (line < 1)
            return 0;
        return line >= lineCount() ? text.size() : starts[static_cast<std::size_t>(line)];
    }
    std::int64_t lineLength(std::int64_t line) const {
        if (line < 0)
            return static_cast<std::int64_t>(text.size());
        if (line >= lineCount())
            return 0;
        // The last line has no following start to subtract from and no line feed to leave out, so
        // it ends at the text's size.
        const std::uint64_t end = line + 1 < lineCount() ? starts[static_cast<std::size_t>(line + 1)] - 1 : text.size();
        return static_cast<std::int64_t>(end - starts[static_cast<std::size_t>(line)]);
    }
    int lineForOffset(std::uint64_t position) const {
        // Offsets past the end count as the end, which lies on the last line.
        position = std::min<std::uint64_t>(position, text.size());
        return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
    }
    std::string substr(std::uint64_t position, std::uint64_t length) const {
        // std::string::substr throws when the position is beyond the size, so that case is
        // answered here; an overlong length is cut by substr itself.
        return position >= text.size() ? std::string() : text.substr(position, length);
    }
};

std::string randomText(std::mt19937_64& random) {
    // The mix holds lone and paired carriage returns, UTF-8 characters of two to four bytes and a
    // zero byte. The zero byte is built with a count because a "\0" literal would convert to an
    // empty string.
    static const std::vector<std::string> pieces{"a",
                                                 "xyz",
                                                 "\n",
                                                 "\r",
                                                 "\r\n",
                                                 "\xc3\xa9",
                                                 "\xe2\x82\xac",
                                                 "\n\n",
                                                 "word ",
                                                 "\xf0\x9f\x98\x80",
                                                 std::string(1, '\0')};
    std::string out;
    // Zero to four pieces, so about one text in five is empty and the callers also try empty
    // insertions.
    const int count = static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i)
        out += pieces[random() % pieces.size()];
    return out;
}

// The ASSERT macros leave only this function when they fail, so a caller that loops has to check
// HasFatalFailure itself. The probes draw from the caller's generator, which keeps the whole run
// repeatable from one seed.
void expectSameAnswers(const KaPieceTable& table, const Reference& ref, std::mt19937_64& random) {
    ASSERT_EQ(table.length(), ref.text.size());
    ASSERT_EQ(table.toPlainText(), ref.text);
    ASSERT_EQ(table.lineCount(), ref.lineCount());
    // The range covers two lines before the first and two past the last, to compare the
    // out-of-range answers as well.
    for (std::int64_t line = -2; line <= ref.lineCount() + 1; ++line) {
        const int asInt = static_cast<int>(line);
        ASSERT_EQ(table.lineStart(asInt), ref.lineStart(line)) << "line " << line;
        ASSERT_EQ(table.lineLength(asInt), ref.lineLength(line)) << "line " << line;
        if (line >= 0) {
            ASSERT_EQ(table.lineContent(asInt), ref.text.substr(ref.lineStart(line), ref.lineLength(line)));
        }
    }
    // The walk over line lengths has to agree with the single lookups: one call per line, in
    // order, including an empty last line.
    std::vector<std::int64_t> walked;
    table.forEachLineLength([&walked](std::int64_t length) { walked.push_back(length); });
    ASSERT_EQ(static_cast<std::int64_t>(walked.size()), ref.lineCount());
    for (std::size_t line = 0; line < walked.size(); ++line)
        ASSERT_EQ(walked[line], ref.lineLength(static_cast<std::int64_t>(line))) << "walked line " << line;
    for (int probe = 0; probe < 8; ++probe) {
        // Positions reach up to three bytes past the end, where charAt must give 0 and substr an
        // empty string.
        const std::uint64_t position = random() % (ref.text.size() + 4);
        // The first probe asks for the largest possible length, so a table that computed position
        // + length without care for overflow would wrap around and answer wrongly.
        const std::uint64_t length = probe == 0 ? UINT64_MAX : random() % 40;
        ASSERT_EQ(table.charAt(position), position < ref.text.size() ? ref.text[position] : 0) << position;
        ASSERT_EQ(table.lineForOffset(position), ref.lineForOffset(position)) << position;
        ASSERT_EQ(table.substr(position, length), ref.substr(position, length)) << position << "+" << length;
    }
}

void runDifferential(bool startWithSetText, std::uint64_t seed) {
    // The trace names the seed and the kind of start, which is what a rerun of a failing sequence
    // needs.
    SCOPED_TRACE("seed " + std::to_string(seed) + (startWithSetText ? " (setText)" : " (empty)"));
    std::mt19937_64 random(seed);
    KaPieceTable table;
    std::string model;
    if (startWithSetText) {
        for (int i = 0; i < 40; ++i)
            model += randomText(random);
        table.setText(model);
    }
    for (int step = 0; step < 10000; ++step) {
        // Below 64 bytes each step inserts, from 1500 bytes on each step removes, and between them
        // it is an even chance. This keeps the text long enough to be interesting and short enough
        // to compare in full at every step.
        const bool insert = model.size() < 64 || (model.size() < 1500 && random() % 2 == 0);
        // Positions run past the end on purpose: the table clamps them.
        const std::uint64_t position = random() % (model.size() + 8);
        if (insert) {
            const std::string text = randomText(random);
            table.insert(position, text);
            // std::string::insert throws on a position past the end, so the model clamps
            // explicitly where the table does it internally.
            model.insert(std::min<std::uint64_t>(position, model.size()), text);
        } else {
            // A third of the removals run to the end of the text with a length near the 64-bit
            // limit. Position 10 plus UINT64_MAX - 3 would wrap to 6, so the end must not be found
            // by plain addition. The other lengths are 0 to 11, with 0 changing nothing.
            const std::uint64_t length = random() % 3 == 0 ? UINT64_MAX - random() % 4 : random() % 12;
            table.remove(position, length);
            if (position < model.size())
                model.erase(position, length);
        }
        const Reference ref(model);
        expectSameAnswers(table, ref, random);
        // Stops at the first difference; once table and model disagree, the steps after it would
        // only repeat the failure.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "at step " << step;
            return;
        }
    }
}

TEST(KaPieceTableTest, AnswersLikeAStringOverRandomEditsAfterSetText) {
    runDifferential(true, std::random_device{}());
}

TEST(KaPieceTableTest, AnswersLikeAStringOverRandomEditsFromEmpty) {
    runDifferential(false, std::random_device{}());
}

// Tens of thousands of pieces: the tree grows several levels deep, then big removals
// empty whole leaves and branches and shrink it again.
TEST(KaPieceTableTest, AnswersLikeAStringWithManyPieces) {
    const std::uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    KaPieceTable table;
    std::string model(20000, 'x');
    // A line feed at 0, 7, 14 and so on: the first line is empty and the full lines after it hold
    // six bytes.
    for (std::size_t i = 0; i < model.size(); i += 7)
        model[i] = '\n';
    table.setText(model);
    std::uint64_t mostPieces = 0;
    for (int step = 0; step < 80000; ++step) {
        const std::uint64_t position = random() % (model.size() + 2);
        // Growth first, then the big removals.
        const int kind = static_cast<int>(random() % (step < 60000 ? 990 : 1000));
        // Of 1000 kinds, 600 insert and 390 remove one to three bytes. Kinds from 990 up cannot be
        // drawn before step 60000, since the remainder is then taken by 990; after that about one
        // step in a hundred is a big removal.
        if (kind < 600) {
            const std::string text = random() % 4 == 0 ? "a\nb" : "z";
            table.insert(position, text);
            model.insert(std::min<std::uint64_t>(position, model.size()), text);
        } else if (kind < 990) {
            const std::uint64_t length = 1 + random() % 3;
            table.remove(position, length);
            if (position < model.size())
                model.erase(position, length);
        } else {
            // Up to a quarter of the text at once; the + 1 keeps the divisor above zero when the
            // text is very short.
            const std::uint64_t length = random() % (model.size() / 4 + 1);
            table.remove(position, length);
            if (position < model.size())
                model.erase(position, length);
        }
        // The peak is tracked at each step because the later removals shrink the table again
        // before the final check.
        mostPieces = std::max(mostPieces, table.pieceCount());
        // Building a Reference scans the whole text, so comparing at each of 80000 steps would be
        // slow. Big removals are compared every time, as they change the most.
        if (step % 500 == 0 || kind >= 990) {
            const Reference ref(model);
            ASSERT_EQ(table.toPlainText(), model) << "step " << step;
            ASSERT_EQ(table.lineCount(), ref.lineCount());
            for (int probe = 0; probe < 50; ++probe) {
                // The line may be one past the last, whose start is the text's size and whose
                // length is 0.
                const int line = static_cast<int>(random() % (ref.lineCount() + 1));
                ASSERT_EQ(table.lineStart(line), ref.lineStart(line)) << "step " << step << " line " << line;
                ASSERT_EQ(table.lineLength(line), ref.lineLength(line)) << "step " << step << " line " << line;
                const std::uint64_t at = random() % (model.size() + 1);
                ASSERT_EQ(table.lineForOffset(at), ref.lineForOffset(at)) << "step " << step;
                ASSERT_EQ(table.charAt(at), at < model.size() ? model[at] : 0) << "step " << step;
            }
        }
    }
    // Guards the test itself: without this many pieces the comparisons above would pass without
    // having reached a deep tree.
    EXPECT_GT(mostPieces, 20000u) << "the tree must have grown several levels";
}

std::vector<std::uint64_t> lineStarts(const KaPieceTable& table) {
    std::vector<std::uint64_t> out;
    for (int line = 0; line < table.lineCount(); ++line)
        out.push_back(table.lineStart(line));
    return out;
}

// Runs of up to 255 bytes are tallied a byte wide: line feeds filling whole runs, runs cut
// short at the end, and none at all.
TEST(KaPieceTableTest, LineFeedsAreCountedAcrossTallyRuns) {
    // A fixed seed, so the mixed text is the same on each run.
    std::mt19937_64 random(99);
    std::string mixed(5000, 'a');
    for (char& c : mixed)
        c = random() % 3 == 0 ? '\n' : 'x';
    // A byte-wide tally holds at most 255, so 254, 255 and 256 line feeds sit just below, at and
    // above one full run. 70000 is 274 full runs and 130 bytes, and 511 is two runs and a single
    // byte.
    for (const std::string& text :
         {std::string(), std::string("\n"), std::string(254, '\n'), std::string(255, '\n'), std::string(256, '\n'),
          std::string(70000, '\n'), std::string(1000, 'a'), mixed, mixed.substr(1, 511)}) {
        EXPECT_EQ(ka::text::countLineFeeds(text), static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
            << text.size() << " bytes";
    }
}

TEST(KaPieceTableTest, EdgeCases) {
    using Starts = std::vector<std::uint64_t>;
    struct Case {
        const char* name;
        // Runs on a new table for each case, so no pieces carry over from the case before.
        std::function<void(KaPieceTable&)> build;
        std::string text;
        // One entry per line. A text ending in a line feed has a last entry equal to its size, as
        // in {0, 2, 4} for the four bytes "a\nb\n".
        Starts starts;
    };
    const std::vector<Case> cases{
        {"empty setText", [](KaPieceTable& t) { t.setText(""); }, "", {0}},
        {"a LF b LF", [](KaPieceTable& t) { t.setText("a\nb\n"); }, "a\nb\n", {0, 2, 4}},
        {"insert x LF y inside",
         [](KaPieceTable& t) {
             t.setText("a\nb");
             t.insert(2, "x\ny");
         },
         "a\nx\nyb",
         {0, 2, 4}},
        {"insert past the end appends",
         [](KaPieceTable& t) {
             t.setText("ab");
             t.insert(99, "\nc");
         },
         "ab\nc",
         {0, 3}},
        {"remove across pieces and line feeds",
         [](KaPieceTable& t) {
             // After the two insertions the text is "Z\none\nX\nYtwo\nthree\n", so the removal
             // starts inside "one" and ends just after "two", crossing text from both setText and
             // insert.
             t.setText("one\ntwo\nthree\n");
             t.insert(4, "X\nY");
             t.insert(0, "Z\n");
             t.remove(3, 9); // "Z\no" + [ne\nX\nYtwo] + "\nthree\n"
         },
         "Z\no\nthree\n",
         {0, 2, 4, 10}},
        {"remove running past the end is cut",
         [](KaPieceTable& t) {
             t.setText("ab\ncd");
             t.remove(3, UINT64_MAX);
         },
         "ab\n",
         {0, 3}},
        {"remove 0 and on empty change nothing",
         [](KaPieceTable& t) {
             // The table has had no text set yet, so this also tries a removal on a newly made
             // table.
             t.remove(0, 5);
             t.setText("ab");
             t.remove(1, 0);
         },
         "ab",
         {0}},
        {"insert only, no setText",
         [](KaPieceTable& t) {
             t.insert(0, "b\n");
             t.insert(0, "a\n");
             t.insert(99, "c");
         },
         "a\nb\nc",
         {0, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KaPieceTable table;
        c.build(table);
        EXPECT_EQ(table.toPlainText(), c.text);
        EXPECT_EQ(lineStarts(table), c.starts);
        // These answers hold at the borders of any text: line -1 reads as the whole text, the line
        // after the last starts at the end, and reading at the end gives 0 or an empty string.
        EXPECT_EQ(table.lineLength(-1), static_cast<std::int64_t>(c.text.size()));
        EXPECT_EQ(table.lineStart(static_cast<int>(table.lineCount())), c.text.size());
        EXPECT_EQ(table.charAt(c.text.size()), 0);
        EXPECT_EQ(table.substr(c.text.size(), 5), "");
    }
}

TEST(KaPieceTableTest, EmptyTableAndSingleLines) {
    KaPieceTable table;
    table.setText("");
    // An empty text has no piece at all but still counts as one line of length 0.
    EXPECT_EQ(table.pieceCount(), 0u);
    EXPECT_EQ(table.lineCount(), 1);
    EXPECT_EQ(table.lineLength(0), 0);
    EXPECT_EQ(table.lineContent(0), "");
    EXPECT_EQ(table.toPlainText(), "");

    table.setText("a\nb\n");
    EXPECT_EQ(table.lineCount(), 3);
    EXPECT_EQ(table.lineLength(2), 0);
    // Offset 4 is the end of the text, just after the final line feed, so it belongs to the empty
    // third line.
    EXPECT_EQ(table.lineForOffset(4), 2);
    EXPECT_EQ(table.lineForOffset(UINT64_MAX), 2);
    EXPECT_EQ(table.lineContent(1), "b");
    EXPECT_EQ(table.lineContent(-1), "a\nb\n") << "a negative line reads the whole text";
    // The largest int as a line number: adding 1 to it in int arithmetic would overflow, so the
    // range check has to come first.
    EXPECT_EQ(table.lineLength(2147483647), 0);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(table.lineStart(-2147483647 - 1), 0u);
}

TEST(KaPieceTableTest, EmptyInsertKeepsPiecesAndTypingGrowsOnePiece) {
    KaPieceTable table;
    table.setText("hello world");
    const KaList<KaPieceTable::Piece> before = table.pieces();
    table.insert(3, "");
    // Position 3 is inside the only piece, so an insertion that did not stop on empty text would
    // split it in two.
    EXPECT_EQ(table.pieces(), before);

    // Typing at one place keeps extending the piece it made.
    for (const char* c : {"a", "b", "\n", "c"})
        table.insert(5 + table.length() - 11, c);
    // The original text had 11 bytes, so the insert position above is 5 plus what has been typed
    // so far: 5, 6, 7, then 8.
    EXPECT_EQ(table.toPlainText(), "helloab\nc world");
    // "hello", the typed "ab\nc" and " world"; a new piece per keystroke would make six.
    EXPECT_EQ(table.pieceCount(), 3u);
    const KaList<KaPieceTable::Piece> pieces = table.pieces();
    // The 4 and the last 1 match the typed text, four bytes with one line feed.
    EXPECT_EQ(pieces[1], (KaPieceTable::Piece{1, 0, 4, 1}));
}

TEST(KaPieceTableTest, ManyInsertionsThenASplittingRemove) {
    KaPieceTable table;
    std::string model;
    table.setText("0123456789");
    model = "0123456789";
    for (int i = 0; i < 500; ++i) {
        // Steps of seven wrapped to the current length scatter the insertions: the first three
        // land at 0, 7 and 0.
        const std::uint64_t at = static_cast<std::uint64_t>(i * 7) % (model.size() + 1);
        const std::string text = std::to_string(i) + (i % 3 == 0 ? "\n" : "");
        table.insert(at, text);
        model.insert(at, text);
    }
    EXPECT_EQ(table.toPlainText(), model);
    // Leaves the first and last five bytes. Both removals take their length from model.size(), so
    // the table's must run before the model shrinks.
    table.remove(5, model.size() - 10);
    model.erase(5, model.size() - 10);
    EXPECT_EQ(table.toPlainText(), model);
    EXPECT_EQ(table.lineCount(), static_cast<std::int64_t>(std::count(model.begin(), model.end(), '\n')) + 1);
}

TEST(KaPieceTableTest, CharacterStepsStayBoundedOnMalformedText) {
    KaPieceTable table;
    const std::string flood(1 << 20, '\x80');
    // The literal is split before "b" because a hex escape takes every hex digit that follows, and
    // "\xa9b" would read as one escape. The offsets are: "a" at 0, a two-byte character at 1, "b"
    // at 3, a four-byte character at 4, the flood from 8.
    table.setText("a\xc3\xa9"
                  "b\xf0\x9f\x98\x80" +
                  flood + "\xff");
    const std::uint64_t size = table.length();
    // The walkers read through this accessor, so they can step over the table's text without a
    // flat copy of it.
    auto byteAt = [&table](std::uint64_t at) { return table.charAt(at); };
    EXPECT_EQ(ka::text::nextCharacterStart(byteAt, 1, size), 3u);
    EXPECT_EQ(ka::text::previousCharacterStart(byteAt, 3, size), 1u);
    EXPECT_EQ(ka::text::nextCharacterStart(byteAt, 4, size), 8u) << "a four-byte character";
    EXPECT_EQ(ka::text::previousCharacterStart(byteAt, 8, size), 4u);
    // Inside a megabyte of continuation bytes each step moves at most four bytes.
    const std::uint64_t middle = 8 + (1 << 19);
    EXPECT_EQ(ka::text::previousCharacterStart(byteAt, middle, size), middle - 1);
    EXPECT_EQ(ka::text::nextCharacterStart(byteAt, middle, size), middle + 4);
    EXPECT_EQ(ka::text::characterStartAtOrBefore(byteAt, middle, size), middle);
    // Offset 2 is the second byte of the character that starts at 1.
    EXPECT_EQ(ka::text::characterStartAtOrBefore(byteAt, 2, size), 1u);
    EXPECT_EQ(ka::text::previousCharacterStart(byteAt, size, size), size - 1) << "0xFF is a character of its own";
    // At either end a step stays where it is instead of leaving the text.
    EXPECT_EQ(ka::text::nextCharacterStart(byteAt, size, size), size);
    EXPECT_EQ(ka::text::previousCharacterStart(byteAt, 0, size), 0u);
}

} // namespace

namespace {

// Random edits, a snapshot after each; every snapshot restored afterwards (in a shuffled
// order, after further edits and a setText) gives its text back exactly, answers every
// query like a string, and takes edits again.
void runSnapshotDifferential(std::uint64_t seed, int pieceTarget) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    KaPieceTable table;
    std::string model;
    for (int i = 0; i < 60; ++i)
        model += randomText(random);
    table.setText(model);
    // Each snapshot is kept with its own copy of the model's text at that moment, the measure for
    // everything checked later.
    std::vector<std::pair<KaPieceTableSnapshot, std::string>> taken;
    for (int step = 0; step < pieceTarget; ++step) {
        const std::uint64_t position = random() % (model.size() + 4);
        // Two steps in three insert, so the text and its pieces grow over the run.
        if (model.size() < 64 || random() % 3 != 0) {
            const std::string text = randomText(random);
            table.insert(position, text);
            model.insert(std::min<std::uint64_t>(position, model.size()), text);
        } else {
            const std::uint64_t length = random() % 12;
            table.remove(position, length);
            if (position < model.size())
                model.erase(position, length);
        }
        // One step in seven is kept; 1200 steps give 172 snapshots.
        if (step % 7 == 0)
            taken.emplace_back(table.snapshot(), model);
    }
    ASSERT_GT(table.pieceCount(), 32u) << "the tree should have several leaves";
    std::shuffle(taken.begin(), taken.end(), random);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const auto& [snapshot, text] = taken[i];
        EXPECT_EQ(snapshot.length(), text.size());
        EXPECT_EQ(snapshot.toPlainText(), text);
        // The table still holds what the previous round left, so holds is tried against mostly
        // different texts before the restore makes it true.
        EXPECT_EQ(table.holds(snapshot), table.toPlainText() == text);
        table.restore(snapshot);
        ASSERT_TRUE(table.holds(snapshot));
        const Reference ref(text);
        expectSameAnswers(table, ref, random);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "restoring snapshot " << i;
        // Edits after a restore append to the shared add buffer: the other snapshots
        // must not see them.
        std::string edited = text;
        const std::uint64_t at = random() % (edited.size() + 1);
        table.insert(at, "after\nrestore");
        edited.insert(at, "after\nrestore");
        // The start stays within the string, as std::string::erase would throw beyond it; a length
        // of 5 may run past the end and is cut on both sides.
        const std::uint64_t from = random() % (edited.size() + 1);
        table.remove(from, 5);
        edited.erase(from, 5);
        ASSERT_EQ(table.toPlainText(), edited);
        if (i % 5 == 0)
            table.setText("fresh\ntext");
    }
    // A last look after every restore and edit is done: none of them may have changed the text of
    // a snapshot.
    for (const auto& [snapshot, text] : taken)
        ASSERT_EQ(snapshot.toPlainText(), text);
}

} // namespace

TEST(KaPieceTableTest, SnapshotsRestoreTheirTextsAfterAnyEdits) {
    runSnapshotDifferential(std::random_device{}(), 1200);
}

TEST(KaPieceTableTest, SnapshotsShareTheBuffersAndCompareByBytes) {
    KaPieceTable table;
    const std::string big(1 << 20, 'a');
    table.setText(big);
    const KaPieceTableSnapshot loaded = table.snapshot();
    EXPECT_EQ(loaded.pieceCount(), 1u);
    table.insert(10, "x");
    const KaPieceTableSnapshot edited = table.snapshot();
    // The insertion splits the loaded piece: ten bytes, the "x", and the rest.
    EXPECT_EQ(edited.pieceCount(), 3u);
    EXPECT_FALSE(table.holds(loaded));
    // The same bytes through other pieces still count as the same text.
    table.remove(10, 1);
    EXPECT_TRUE(table.holds(loaded));
    EXPECT_TRUE(table.snapshot().sameTextAs(loaded));
    EXPECT_FALSE(edited.sameTextAs(loaded));
    // An empty table round-trips too.
    KaPieceTable empty;
    const KaPieceTableSnapshot none = empty.snapshot();
    EXPECT_EQ(none.length(), 0u);
    // The snapshot comes from another table, so restoring does not depend on the table that took
    // it.
    table.restore(none);
    EXPECT_EQ(table.length(), 0u);
    EXPECT_EQ(table.lineCount(), 1);
    table.insert(0, "b\n");
    EXPECT_EQ(table.toPlainText(), "b\n");
    // This snapshot was taken before the removal and the restore to empty, and must still bring
    // back the "x" at offset 10.
    table.restore(edited);
    EXPECT_EQ(table.toPlainText(), big.substr(0, 10) + "x" + big.substr(10));
}

namespace {

// The process's resident set in KiB, from /proc/self/statm.
long pieceTableResidentKib() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr)
        return -1;
    // The first two numbers in statm are the total and the resident size, both counted in pages.
    long size = 0;
    long resident = 0;
    const int read = std::fscanf(file, "%ld %ld", &size, &resident);
    std::fclose(file);
    // With 4096-byte pages each page counts as 4 KiB. A result of -1 means that the figures could
    // not be read.
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

} // namespace

// A table holding a line or two must not keep the whole of its first node chunk (a third
// of a megabyte) resident: a window of small editors would pay it once per editor.
TEST(KaPieceTableTest, ShortTextsKeepOnlyTheNodesTheyUse) {
    constexpr int kTables = 48;
    const long before = pieceTableResidentKib();
    // Ends the test where /proc cannot be read, as there is then nothing to measure against.
    ASSERT_GT(before, 0);
    // The tables stay alive until the end of the test, so that their memory is still resident when
    // the growth is read.
    std::vector<std::unique_ptr<KaPieceTable>> tables;
    for (int i = 0; i < kTables; ++i) {
        tables.push_back(std::make_unique<KaPieceTable>());
        tables.back()->insert(0, "first line of a log\n");
        tables.back()->insert(0, "a");
    }
    // Read before the texts are checked, so the strings made by that check do not count as growth.
    const long grown = pieceTableResidentKib() - before;
    for (const auto& table : tables)
        ASSERT_EQ(table->toPlainText(), "afirst line of a log\n");
    // Each chunk is 256 leaves of about 1.3 KiB; a table that wrote it whole would add
    // over 300 KiB. Allow a sanitizer's shadow and fill of the first page besides the
    // nodes in use.
    EXPECT_LT(grown, kTables * 96L) << "KiB resident after " << kTables << " short tables";
}
