/*
 * Checks the text document, its blocks and the cursor that moves over it. Text is split into
 * blocks at newlines, and positions count bytes with one separator between blocks. Edits report
 * through blockCountChanged, contentsChange and contentsChanged, in that order, once for each edit
 * or for a whole batch; SignalLog writes them down as text. Formats sit in the fragments of a
 * block, and the cursor tests rely on the same position arithmetic.
 */
#include "gui/text/KaTextDocument.h"
#include "gui/text/KaTextCursor.h"

#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Trace = std::vector<std::string>;

// Records the document's signals, in order, as text.
struct SignalLog {
    Trace trace;
    // The connected lambdas hold this object's address, so the log must stay where it is; a copy
    // would not receive anything. An entry such as "change 2 1 0" gives position, bytes removed
    // and bytes added.
    explicit SignalLog(KaTextDocument& document) {
        KaObject::connect(&document, &KaTextDocument::blockCountChanged, [this] { trace.push_back("count"); });
        KaObject::connect(&document, &KaTextDocument::contentsChange, [this](int position, int removed, int added) {
            trace.push_back("change " + std::to_string(position) + " " + std::to_string(removed) + " " +
                            std::to_string(added));
        });
        KaObject::connect(&document, &KaTextDocument::contentsChanged, [this] { trace.push_back("changed"); });
    }
};

std::vector<std::string> blockTexts(const KaTextDocument& document) {
    std::vector<std::string> out;
    for (const KaTextBlock& block : document.blocks())
        out.push_back(block.text());
    return out;
}

KaTextCharFormat boldFormat() {
    KaTextCharFormat format;
    // Goes through the setter, which also marks the weight as set; equality looks at that mark.
    format.setWeight(700);
    return format;
}

TEST(KaTextDocumentTest, NewDocumentAndSetPlainText) {
    KaTextDocument document;
    EXPECT_EQ(document.blockCount(), 1);
    EXPECT_EQ(document.length(), 0);
    EXPECT_EQ(document.revision(), 0);
    EXPECT_EQ(document.firstChangedBlockHint(), -1);
    EXPECT_EQ(document.className(), "KaTextDocument");
    EXPECT_EQ(document.classHierarchy(), (KaList<KaString>{"KaTextDocument", "KaObject"}));

    SignalLog log(document);
    document.setPlainText("a\n\nb");
    // The text has 4 bytes, two of them separators, so 4 are added. The next call reports those 4
    // as removed and 3 as added.
    EXPECT_EQ(log.trace, (Trace{"count", "change 0 0 4", "changed"}));
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"a", "", "b"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(document.block(i).blockNumber, i);
        EXPECT_EQ(document.block(i).userState, -1);
    }
    // An empty line has no fragment at all, not one with empty text.
    EXPECT_TRUE(document.block(1).fragments.empty());
    EXPECT_FALSE(document.isModified()) << "setPlainText does not mark the document modified";
    EXPECT_EQ(document.revision(), 1);

    log.trace.clear();
    document.setPlainText("xy\n");
    EXPECT_EQ(log.trace, (Trace{"count", "change 0 4 3", "changed"}));
    // A newline at the end opens an empty last block.
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"xy", ""}));
    log.trace.clear();
    document.setPlainText("");
    EXPECT_EQ(log.trace, (Trace{"count", "change 0 3 0", "changed"}));
    EXPECT_EQ(document.blockCount(), 1);
}

TEST(KaTextDocumentTest, Positions) {
    KaTextDocument document;
    document.setPlainText("abc\n\nfghij");
    // Block 0 takes 3 + 1 bytes and block 1 takes 0 + 1, so block 2 starts at 5 and offset 1 is
    // position 6.
    EXPECT_EQ(document.absolutePosition(2, 1), 6);
    // The offset is added as given and not cut to the block's length, so the result may lie in a
    // later block.
    EXPECT_EQ(document.absolutePosition(0, 7), 7);
    EXPECT_EQ(document.absolutePosition(-3, 2), 2);
    // Going past the last block counts 4 + 1 + 6 = 11, one more than the document's length of 10.
    EXPECT_EQ(document.absolutePosition(99, 0), 11) << "every block counted, with a separator each";
    EXPECT_EQ(document.absolutePosition(2, 2147483647), 2147483647) << "sums saturate";

    document.setPlainText("ab\ncd");
    using P = KaTextDocument::BlockPosition;
    // Position 2 is the end of "ab", in front of its separator, and so still belongs to block 0.
    // Position 3 is the start of block 1.
    EXPECT_EQ(document.blockPositionFromAbsolute(2), (P{0, 2}));
    EXPECT_EQ(document.blockPositionFromAbsolute(3), (P{1, 0}));
    EXPECT_EQ(document.blockPositionFromAbsolute(99), (P{1, 2}));
    EXPECT_EQ(document.blockPositionFromAbsolute(-5), (P{0, 0})) << "negative positions are cut to 0";
}

TEST(KaTextDocumentTest, RemoveTextJoinsBlocksAndSignalsOnce) {
    KaTextDocument document;
    document.setPlainText("ab\ncd\nef\ngh");
    SignalLog log(document);

    document.removeText(2, 1); // the separator after "ab"
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"abcd", "ef", "gh"}));
    EXPECT_EQ(log.trace, (Trace{"count", "change 2 1 0", "changed"}));
    EXPECT_TRUE(document.isModified());

    log.trace.clear();
    // Positions 3 to 7 go: the rest of block 0, the whole of block 1 and both separators. "abc"
    // and "gh" meet in one block.
    document.removeText(3, 5); // "d", "\n", "ef", "\n" across three blocks
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"abcgh"}));
    EXPECT_EQ(log.trace, (Trace{"count", "change 3 5 0", "changed"}));
    EXPECT_EQ(document.block(0).blockNumber, 0);

    log.trace.clear();
    // At position 5 of 5 nothing is left to remove, yet the change is still signalled. A length of
    // zero or less, below, gives no signal at all.
    document.removeText(5, 3); // at the very end: a change of nothing
    EXPECT_EQ(log.trace, (Trace{"change 5 0 0", "changed"}));
    log.trace.clear();
    document.removeText(1, 0);
    document.removeText(1, -4);
    EXPECT_TRUE(log.trace.empty());

    // Ranges are cut to [0, length] at both ends.
    document.removeText(-2, 3);
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"bcgh"}));
    document.removeText(2, 2147483647);
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"bc"}));
    document.removeText(-2147483647 - 1, 2147483647); // ends at -1: nothing to cut
    EXPECT_EQ(document.length(), 2);
    // The end is 2147483646, cut to the length of 2, so the whole text goes.
    document.removeText(-1, 2147483647);
    EXPECT_EQ(document.length(), 0);
}

TEST(KaTextDocumentTest, BatchesNestAndEmitOnceWithTheLowestPosition) {
    KaTextDocument document;
    document.setPlainText("0123\n4567\n89");
    SignalLog log(document);
    document.openBatch();
    // Takes "56" out of the second block, leaving "47".
    document.removeText(6, 2);
    document.openBatch();
    document.removeText(1, 1);
    document.closeBatch();
    EXPECT_TRUE(log.trace.empty()) << "an inner close emits nothing";
    // The hint follows the edits while the batch is still open: block 0 is the lowest one touched
    // so far.
    EXPECT_EQ(document.firstChangedBlockHint(), 0);
    // Position 3 is the separator now, because block 0 has shrunk to "023".
    document.removeText(3, 1); // joins blocks 0 and 1
    document.closeBatch();
    // The merged signal has the lowest position, 1, and the sum of the bytes removed, 2 + 1 + 1 =
    // 4. The block count is reported once, for the join.
    EXPECT_EQ(log.trace, (Trace{"count", "change 1 4 0", "changed"}));
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"02347", "89"}));

    log.trace.clear();
    document.openBatch();
    document.closeBatch();
    EXPECT_TRUE(log.trace.empty());
    document.closeBatch(); // a close without an open is ignored
    EXPECT_TRUE(log.trace.empty());
}

TEST(KaTextDocumentTest, BlockEditsThroughTheDocument) {
    KaTextDocument document;
    document.setPlainText("hello\nworld");
    SignalLog log(document);
    document.openBatch();
    // Blocks are addressed by their number at the time of each call. After the split below,
    // "world" has moved from block 1 to block 2.
    document.insertTextInBlock(0, 5, "!", KaTextCharFormat());
    document.splitBlock(0, 2);
    document.insertTextInBlock(2, 0, "big ", boldFormat());
    document.closeBatch();
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"he", "llo!", "big world"}));
    // Added bytes are 1 for "!", 1 for the separator made by the split and 4 for "big ", together
    // 6. The lowest position is that of the split.
    EXPECT_EQ(log.trace, (Trace{"count", "change 2 0 6", "changed"}));
    EXPECT_EQ(document.block(2).fragments.size(), 2u);
    EXPECT_EQ(document.block(2).blockNumber, 2);

    log.trace.clear();
    // The length is cut at the end of the block, so the separator stays. Block 1 starts at 3,
    // which makes offset 1 position 4, and "lo!" is 3 bytes.
    document.removeTextInBlock(1, 1, 99);
    EXPECT_EQ(log.trace, (Trace{"change 4 3 0", "changed"}));
    // An unknown block number throws here, whereas absolutePosition() accepts one and cuts it to
    // the document.
    EXPECT_THROW(document.splitBlock(7, 0), std::out_of_range);
    EXPECT_THROW(document.insertTextInBlock(-1, 0, "x", KaTextCharFormat()), std::out_of_range);
}

TEST(KaTextDocumentTest, BlockFragments) {
    // A block also works on its own, without a document around it.
    KaTextBlock block;
    const KaTextCharFormat plain;
    block.insertText(0, "hello", plain);
    block.insertText(5, " you", plain);
    EXPECT_EQ(block.fragments.size(), 1u) << "an equal format grows the neighbour";
    block.insertText(2, "XX", boldFormat());
    ASSERT_EQ(block.fragments.size(), 3u) << "a different format splits the fragment in three";
    EXPECT_EQ(block.fragments[0].text, "he");
    EXPECT_EQ(block.fragments[1].text, "XX");
    EXPECT_EQ(block.fragments[2].text, "llo you");
    EXPECT_EQ(block.text(), "heXXllo you");
    block.removeText(2, 2);
    ASSERT_EQ(block.fragments.size(), 1u) << "the emptied fragment goes and its neighbours merge";
    EXPECT_EQ(block.text(), "hello you");
    block.insertText(-5, "<", boldFormat());
    block.insertText(1000, ">", boldFormat());
    EXPECT_EQ(block.text(), "<hello you>") << "positions are cut to the block";
    // The start is moved to 0 first and the full length of 2 is then taken from there, so "<h"
    // goes. KaTextDocument::removeText() would remove nothing for the same numbers.
    block.removeText(-3, 2);
    EXPECT_EQ(block.text(), "ello you>");
    // Adding 4 to this length would overflow an int, so it has to be cut to what remains of the
    // block.
    block.removeText(4, 2147483647);
    EXPECT_EQ(block.text(), "ello");
    EXPECT_EQ(block.length(), 4);
}

// Plain lines keep no formats; a line that has them keeps every field of each fragment's
// format (the carried texts and properties too) through inserts, splits and joins.
TEST(KaTextDocumentTest, FormatsStayWithTheLinesThatHaveThem) {
    KaTextDocument document;
    document.setPlainText("alpha\n\nbeta\ngamma");
    ASSERT_EQ(document.block(0).fragments.size(), 1u);
    EXPECT_TRUE(document.block(0).fragments.isPlain());
    // A plain line stores no formats, but reading one still gives the default.
    EXPECT_TRUE(document.block(0).fragments[0].format == KaTextCharFormat());
    EXPECT_TRUE(document.block(1).fragments.empty());

    // Equal to the default by comparison, but carrying a second text and a property:
    // what is carried is kept, not dropped with the "default" look.
    KaTextCharFormat carried;
    carried.secondText = "kept";
    carried.properties[7] = KaAny(42);
    ASSERT_TRUE(carried == KaTextCharFormat());
    document.insertTextInBlock(2, 0, "<", carried);
    ASSERT_EQ(document.block(2).fragments.size(), 1u) << "an equal format grows the neighbour";
    // The line is empty, so there is no neighbour to grow. A new fragment is made and it keeps the
    // format whole.
    document.insertTextInBlock(1, 0, "mid", carried);
    ASSERT_EQ(document.block(1).fragments.size(), 1u);
    EXPECT_EQ(document.block(1).fragments[0].format.secondText, "kept");
    EXPECT_EQ(document.block(1).fragments[0].format.properties.size(), 1u);

    document.insertTextInBlock(3, 2, "BOLD", boldFormat());
    ASSERT_EQ(document.block(3).fragments.size(), 3u);
    EXPECT_TRUE(document.block(3).fragments[1].format == boldFormat());
    EXPECT_EQ(document.block(3).text(), "gaBOLDmma");

    // A split inside the bold run: both halves keep it, the plain lines stay plain.
    document.splitBlock(3, 4);
    ASSERT_EQ(blockTexts(document), (std::vector<std::string>{"alpha", "mid", "<beta", "gaBO", "LDmma"}));
    ASSERT_EQ(document.block(3).fragments.size(), 2u);
    EXPECT_TRUE(document.block(3).fragments[1].format == boldFormat());
    EXPECT_EQ(document.block(4).fragments[0].text, "LD");
    EXPECT_TRUE(document.block(4).fragments[0].format == boldFormat());
    EXPECT_TRUE(document.block(0).fragments.isPlain());

    // Joining a plain line to the next keeps the two fragments side by side (no merging
    // at the seam), the formatted line's fragments after them.
    document.removeText(document.absolutePosition(0, 5), 1);
    ASSERT_EQ(document.block(0).fragments.size(), 2u);
    EXPECT_EQ(document.block(0).fragments[1].format.secondText, "kept");
    document.removeText(document.absolutePosition(1, 5), 1);
    EXPECT_EQ(blockTexts(document), (std::vector<std::string>{"alphamid", "<betagaBO", "LDmma"}));
    // "<beta" and "ga" compare equal in format and still remain two fragments after the join; "BO"
    // is the third.
    ASSERT_EQ(document.block(1).fragments.size(), 3u);
    EXPECT_TRUE(document.block(1).fragments[2].format == boldFormat());

    // Copies of a block carry its fragments, ranges and data.
    KaTextBlock copy = document.block(1);
    EXPECT_EQ(copy.text(), "<betagaBO");
    EXPECT_EQ(copy.fragments.size(), 3u);
    KaList<KaTextLayoutFormatRange> ranges;
    ranges.append(KaTextLayoutFormatRange{1, 2, boldFormat()});
    copy.layoutFormatRanges = ranges;
    KaTextBlock second = copy;
    ASSERT_EQ(second.layoutFormatRanges.size(), 1u);
    EXPECT_EQ(second.layoutFormatRanges[0].length, 2);
    // Emptying the ranges of one copy must not touch those of the other.
    copy.layoutFormatRanges = KaList<KaTextLayoutFormatRange>();
    EXPECT_TRUE(copy.layoutFormatRanges.empty());
    EXPECT_EQ(second.layoutFormatRanges.size(), 1u);
}

// Equality looks at the foreground only when it is set, and leaves the second text and the
// properties out. The anchor text does count. Two equal formats may therefore carry different
// data.
TEST(KaTextDocumentTest, FormatEquality) {
    KaTextCharFormat a;
    KaTextCharFormat b;
    b.foreground = {1, 2, 3}; // unset: not compared
    b.secondText = "x";
    b.properties[3] = KaAny(KaString("y"));
    EXPECT_TRUE(a == b);
    b.anchorText = "link";
    EXPECT_FALSE(a == b);
    b.anchorText.clear();
    b.setForeground({1, 2, 3});
    EXPECT_FALSE(a == b);
    a.setForeground({1, 2, 3});
    EXPECT_TRUE(a == b);
    a.setWeight(400);
    EXPECT_FALSE(a == b) << "a set flag differs even with the default value";
}

class KaTextCursorTest : public ::testing::Test {
protected:
    // Blocks begin at positions 0, 3 and 4, the middle one is empty, and the end is 8. The numbers
    // in the tests of this class follow from that.
    void SetUp() override { document.setPlainText("ab\n\ncdef"); }
    KaTextDocument document;
};

TEST_F(KaTextCursorTest, CharacterAndBlockMoves) {
    KaTextCursor cursor(&document);
    // A separator counts as one character, so three steps from 0 pass "ab" and its separator and
    // stop in the empty block.
    cursor.movePosition(KaTextCursor::NextCharacter, KaTextCursor::MoveAnchor, 3);
    EXPECT_EQ(cursor.position(), 3);
    cursor.setPosition(1);
    cursor.movePosition(KaTextCursor::Down);
    EXPECT_EQ(cursor.position(), 3);
    cursor.movePosition(KaTextCursor::Down);
    EXPECT_EQ(cursor.position(), 4);
    cursor.setPosition(5);
    cursor.movePosition(KaTextCursor::EndOfBlock);
    EXPECT_EQ(cursor.position(), 8);
    cursor.movePosition(KaTextCursor::Down);
    EXPECT_EQ(cursor.position(), 8) << "Down in the last block stays";
    cursor.setPosition(1);
    // Up in the first block leaves the position alone and does not jump to the start.
    cursor.movePosition(KaTextCursor::Up);
    EXPECT_EQ(cursor.position(), 1);
    cursor.setPosition(0);
    cursor.movePosition(KaTextCursor::PreviousCharacter);
    EXPECT_EQ(cursor.position(), 0);
    cursor.setPosition(6);
    cursor.movePosition(KaTextCursor::StartOfBlock);
    EXPECT_EQ(cursor.position(), 4);
    cursor.movePosition(KaTextCursor::PreviousBlock);
    EXPECT_EQ(cursor.position(), 3);
    // Only one block follows, so the other four steps change nothing and the cursor stays at the
    // start of the last block.
    cursor.movePosition(KaTextCursor::NextBlock, KaTextCursor::MoveAnchor, 5);
    EXPECT_EQ(cursor.position(), 4);
    cursor.movePosition(KaTextCursor::Start);
    cursor.movePosition(KaTextCursor::End);
    EXPECT_EQ(cursor.position(), 8);
    // An operation outside the enumeration leaves the cursor where it was.
    cursor.movePosition(static_cast<KaTextCursor::MoveOperation>(99));
    EXPECT_EQ(cursor.position(), 8);
}

TEST_F(KaTextCursorTest, CountsAnchorsAndWords) {
    KaTextCursor cursor(&document);
    // A count beyond the blocks available ends in the last block. KeepAnchor leaves the anchor at
    // 0, so the selection spans 0 to 4.
    cursor.movePosition(KaTextCursor::Down, KaTextCursor::KeepAnchor, 2147483647);
    EXPECT_EQ(cursor.position(), 4);
    EXPECT_EQ(cursor.anchor(), 0);
    EXPECT_EQ(cursor.selectionStart(), 0);
    EXPECT_EQ(cursor.selectionEnd(), 4);

    cursor.setPosition(5);
    // Repeating the move does not go on to further lines; it stays at the end of this one.
    cursor.movePosition(KaTextCursor::EndOfLine, KaTextCursor::MoveAnchor, 5);
    EXPECT_EQ(cursor.position(), 8);
    cursor.setPosition(0);
    cursor.movePosition(KaTextCursor::NextCharacter, KaTextCursor::MoveAnchor, 2147483647);
    EXPECT_EQ(cursor.position(), 8);
    cursor.movePosition(KaTextCursor::PreviousCharacter, KaTextCursor::KeepAnchor, 2147483647);
    EXPECT_EQ(cursor.position(), 0);
    EXPECT_EQ(cursor.anchor(), 8);

    // A count of 0 only clamps (and moves the anchor in MoveAnchor mode).
    document.setPlainText("abc");
    cursor.movePosition(KaTextCursor::End, KaTextCursor::KeepAnchor, 0);
    EXPECT_EQ(cursor.position(), 0);
    EXPECT_EQ(cursor.anchor(), 8) << "KeepAnchor keeps even a stale anchor";
    cursor.movePosition(KaTextCursor::End, KaTextCursor::MoveAnchor, 0);
    EXPECT_EQ(cursor.anchor(), 0);

    document.setPlainText("foo  bar\tbaz");
    // The words start at 0, 5 and 9, and the text ends at 12. NextWord skips the rest of "foo" and
    // both spaces to reach 5; two steps back from 12 go to 9 and then 5.
    cursor.setPosition(1);
    cursor.movePosition(KaTextCursor::NextWord);
    EXPECT_EQ(cursor.position(), 5);
    cursor.movePosition(KaTextCursor::PreviousWord);
    EXPECT_EQ(cursor.position(), 0);
    cursor.movePosition(KaTextCursor::NextWord, KaTextCursor::MoveAnchor, 2147483647);
    EXPECT_EQ(cursor.position(), 12);
    cursor.movePosition(KaTextCursor::PreviousWord, KaTextCursor::MoveAnchor, 2);
    EXPECT_EQ(cursor.position(), 5);

    // Without a document there are no positions, so moves and clampPos() both give 0.
    KaTextCursor detached;
    detached.movePosition(KaTextCursor::End);
    EXPECT_EQ(detached.position(), 0);
    EXPECT_EQ(detached.clampPos(7), 0);
    EXPECT_EQ(cursor.clampPos(-4), 0);
    EXPECT_EQ(cursor.clampPos(400), 12);
}

TEST(KaTextDocumentTest, ConsoleTrimKeepsTheLastBlocks) {
    KaTextDocument document;
    std::string text;
    for (int i = 0; i < 5200; ++i)
        text += "line " + std::to_string(i) + (i + 1 < 5200 ? "\n" : "");
    document.setPlainText(text);
    KaTextCursor cursor(&document);
    cursor.movePosition(KaTextCursor::Start);
    // 5200 - 5000 = 200, the number of the first block that is kept.
    const int keepFrom = document.blockCount() - 5000;
    // Selects from the start up to the beginning of block 200, including the separator in front of
    // it. Without that separator an empty block would be left at the top.
    cursor.setPosition(document.absolutePosition(keepFrom, 0), KaTextCursor::KeepAnchor);
    document.removeText(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
    EXPECT_EQ(document.blockCount(), 5000);
    EXPECT_EQ(document.block(0).text(), "line 200");
    // The blocks are numbered anew after the cut, from 0 to 4999.
    EXPECT_EQ(document.block(4999).blockNumber, 4999);
    cursor.movePosition(KaTextCursor::End);
    EXPECT_EQ(cursor.position(), document.length());
}

} // namespace
