/*
 * Runs the syntax highlighter against a 20-block document and checks which blocks each pass
 * visits. A subclass records the block numbers and then runs an action chosen by the test, while
 * formattingChanged counts finished passes. Edits reach the highlighter through the document's
 * signals, and the pass has run by the time the edit returns, so a test clears calls, edits and
 * compares. Further tests cover limited and deferred passes, ownership of user data, and either
 * object being destroyed first.
 */
#include "gui/text/KaSyntaxHighlighter.h"

#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts its living instances, so a test can tell exactly when the highlighter or a block frees
// its data. The destructor overrides a virtual one, so deletion through the base pointer is
// counted too.
struct CountedData : KaTextBlockUserData {
    static inline int live = 0;
    CountedData() { ++live; }
    ~CountedData() override { --live; }
};

// Records each call; what it does per block is up to the test.
class RecordingHighlighter : public KaSyntaxHighlighter {
public:
    using KaSyntaxHighlighter::KaSyntaxHighlighter;
    using KaSyntaxHighlighter::setCurrentBlockUserData;

    // Block numbers in the order visited. They pile up over passes until a test clears them.
    std::vector<int> calls;
    // Left empty, blocks are visited without a state being set, which is the stateless case.
    std::function<void(RecordingHighlighter&, const KaString&)> action;

    // Actions are lambdas outside the class, so they work on the current block through these
    // public methods.
    int state() const { return currentBlockState(); }
    void setState(int value) { setCurrentBlockState(value); }
    void giveData(KaTextBlockUserData* data) { setCurrentBlockUserData(data); }

protected:
    void highlightBlock(const KaString& text) override {
        // Recorded before the action runs, so a block whose action throws is listed as well.
        calls.push_back(currentBlock());
        if (action)
            action(*this, text);
    }
};

std::string lines(int count) {
    std::string text;
    // No newline follows the last line, as that would add an empty block: lines(20) makes blocks 0
    // to 19 exactly.
    for (int i = 0; i < count; ++i)
        text += "block " + std::to_string(i) + (i + 1 < count ? "\n" : "");
    return text;
}

// Both ends are included: range(5, 19) holds 15 numbers.
std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

class KaSyntaxHighlighterTest : public ::testing::Test {
protected:
    void SetUp() override {
        document = new KaTextDocument();
        // The highlighter is not attached yet, so filling the document starts no pass. Each test
        // attaches it itself and gets the first full pass then.
        document->setPlainText(lines(20));
        KaObject::connect(highlighter, &KaSyntaxHighlighter::formattingChanged, [this] { ++passes; });
    }
    // Once attached, a highlighter without a parent belongs to the document and goes with it, so
    // only the document is deleted here.
    void TearDown() override { delete document; }

    // Removes one byte inside block 5 (its text changes, its state need not).
    void editBlock5() { document->removeText(document->absolutePosition(5, 0), 1); }

    KaTextDocument* document = nullptr;
    RecordingHighlighter* highlighter = new RecordingHighlighter();
    int passes = 0;
};

// No state is ever set, so there is nothing that could show the pass it may stop; an edit in block
// 5 is followed down to block 19.
TEST_F(KaSyntaxHighlighterTest, StatelessSubclassRehighlightsToTheEnd) {
    EXPECT_EQ(highlighter->className(), "KaSyntaxHighlighter");
    highlighter->setDocument(document);
    EXPECT_EQ(highlighter->parent(), document) << "a highlighter without a parent joins its document";
    EXPECT_EQ(highlighter->calls, range(0, 19));
    EXPECT_EQ(passes, 1);
    for (const KaTextBlock& block : document->blocks())
        EXPECT_TRUE(block.isHighlightedSinceChange());

    highlighter->calls.clear();
    editBlock5();
    EXPECT_EQ(highlighter->calls, range(5, 19));
    EXPECT_EQ(passes, 2);

    highlighter->calls.clear();
    highlighter->setDocument(document); // already attached: nothing
    EXPECT_TRUE(highlighter->calls.empty());
    EXPECT_EQ(passes, 2);
}

TEST_F(KaSyntaxHighlighterTest, StatefulSubclassStopsWhenTheStateSettles) {
    highlighter->action = [](RecordingHighlighter& h, const KaString&) { h.setState(7); };
    highlighter->setDocument(document);
    highlighter->calls.clear();
    editBlock5();
    // Every block holds state 7 from the first pass. The edited block is visited, then block 6,
    // whose state comes out as it was, and the pass ends there.
    EXPECT_EQ(highlighter->calls, (std::vector<int>{5, 6}));
    EXPECT_EQ(document->block(5).userState, 7);

    // A state that changes keeps the pass going until one comes out equal.
    int next = 100;
    // Each visit hands out a new number from 100 up, which can never equal the stored 7, so the
    // pass runs to the last block.
    highlighter->action = [&next](RecordingHighlighter& h, const KaString&) { h.setState(next++); };
    highlighter->calls.clear();
    editBlock5();
    EXPECT_EQ(highlighter->calls, range(5, 19));
}

TEST_F(KaSyntaxHighlighterTest, FormatsAreFilteredAndStoredAsReported) {
    KaTextCharFormat red;
    red.setForeground({255, 0, 0});
    highlighter->action = [&red](RecordingHighlighter& h, const KaString& text) {
        // A negative start and a zero length are both dropped. These calls are made for each
        // block, so the empty list of block 1 proves it.
        h.setFormat(-1, 5, red);
        h.setFormat(3, 0, red);
        if (text == "block 2") {
            h.setFormat(2, 100, red);
            h.setFormat(0, 3, red);
        }
    };
    highlighter->setDocument(document);
    const auto& ranges = document->block(2).layoutFormatRanges;
    // Ranges stay in the order of the calls, neither sorted by start nor merged where they
    // overlap.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].start, 2);
    EXPECT_EQ(ranges[0].length, 100) << "not clipped to the 7-byte block";
    EXPECT_EQ(ranges[1].start, 0);
    EXPECT_TRUE(ranges[0].format == red);
    EXPECT_TRUE(document->block(1).layoutFormatRanges.empty());
}

TEST_F(KaSyntaxHighlighterTest, PendingStartDetachAndEmptyRanges) {
    highlighter->setDocument(document);
    highlighter->calls.clear();
    // The signals are emitted by hand to separate the two steps: contentsChange only records a
    // block, and contentsChanged starts the pass. Of blocks 7 and 3 the lower one wins, and the
    // pass uses the record up.
    document->contentsChange(document->absolutePosition(7, 1), 0, 0);
    document->contentsChange(document->absolutePosition(3, 0), 0, 0);
    document->contentsChanged();
    EXPECT_EQ(highlighter->calls.front(), 3);
    highlighter->calls.clear();
    document->contentsChanged();
    EXPECT_EQ(highlighter->calls.front(), 0) << "no recorded change: from block 0";

    passes = 0;
    highlighter->calls.clear();
    // A range whose first block lies after its last does nothing and emits no signal. The next
    // call shows the bounds being cut to the document, from -4..999 to 0..19.
    highlighter->rehighlightRangeInternal_(5, 2, false);
    EXPECT_TRUE(highlighter->calls.empty());
    EXPECT_EQ(passes, 0);
    highlighter->rehighlightRangeInternal_(-4, 999, false);
    EXPECT_EQ(highlighter->calls, range(0, 19));
    EXPECT_EQ(passes, 1);

    highlighter->setDocument(nullptr);
    highlighter->calls.clear();
    editBlock5();
    EXPECT_TRUE(highlighter->calls.empty());
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(highlighter->parent(), document) << "detaching keeps the parent";
}

TEST_F(KaSyntaxHighlighterTest, DeferredModeRecordsAndLeavesEditedBlocksUnmarked) {
    highlighter->setDocument(document);
    highlighter->setDeferRehighlight(true);
    highlighter->calls.clear();
    // In this mode an edit runs no pass. It records the lowest block touched, 5 rather than 9, and
    // takes the highlighted mark from the edited blocks only, so block 6 keeps its own.
    editBlock5();
    document->removeText(document->absolutePosition(9, 0), 1);
    EXPECT_TRUE(highlighter->calls.empty());
    EXPECT_TRUE(highlighter->hasDeferredStart());
    EXPECT_EQ(highlighter->deferredStartBlock(), 5);
    EXPECT_FALSE(document->block(5).isHighlightedSinceChange());
    EXPECT_FALSE(document->block(9).isHighlightedSinceChange());
    EXPECT_TRUE(document->block(6).isHighlightedSinceChange());
    highlighter->setDeferRehighlight(false);
    highlighter->rehighlightRangeInternal_(highlighter->deferredStartBlock(), 19, false);
    EXPECT_TRUE(document->block(9).isHighlightedSinceChange());
}

TEST_F(KaSyntaxHighlighterTest, ParentedHighlighterKeepsItsParent) {
    // Dies at the end of the test body and takes its child with it, before TearDown() deletes the
    // document the child is attached to.
    KaObject owner;
    auto* owned = new RecordingHighlighter(&owner);
    owned->setDocument(document);
    EXPECT_EQ(owned->parent(), &owner);
    delete highlighter; // the fixture's highlighter was never attached
    highlighter = nullptr;
}

TEST_F(KaSyntaxHighlighterTest, UserDataIsOwnedUntilABlockTakesIt) {
    // The counter is static and shared, so anything left over from another test would spoil the
    // numbers below.
    ASSERT_EQ(CountedData::live, 0);
    highlighter->action = [](RecordingHighlighter& h, const KaString& text) {
        if (text == "block 1") {
            h.giveData(new CountedData()); // replaced below: deleted at once
            h.giveData(new CountedData());
        }
    };
    highlighter->setDocument(document);
    EXPECT_EQ(CountedData::live, 1);
    EXPECT_NE(document->block(1).userData, nullptr);

    highlighter->giveData(new CountedData()); // outside a pass: never taken
    highlighter->action = nullptr;
    // This pass starts at block 5 and does not reach block 1, so that block's object is the one
    // still counted.
    editBlock5();
    EXPECT_EQ(CountedData::live, 1) << "the stray object was freed by the next pass";

    // A throwing highlightBlock ends the pass, frees its pending data and leaves the highlighter usable.
    highlighter->action = [](RecordingHighlighter& h, const KaString& text) {
        if (text == "block 7") {
            h.giveData(new CountedData());
            throw std::runtime_error("highlighter failed");
        }
    };
    // The exception travels through the signal and out of removeText() to the caller. Blocks 5 and
    // 6 go through, block 7 throws, and the object it had just handed over is freed.
    EXPECT_THROW(editBlock5(), std::runtime_error);
    EXPECT_FALSE(highlighter->isInRehighlight());
    EXPECT_EQ(CountedData::live, 1);
    highlighter->action = nullptr;
    highlighter->calls.clear();
    // Each call takes one byte from the seven of "block 5". Three calls stay inside the block; an
    // eighth would remove the separator and join two blocks.
    editBlock5();
    EXPECT_EQ(highlighter->calls, range(5, 19));

    document->setPlainText("fresh");
    EXPECT_EQ(CountedData::live, 0) << "the block's data went with the old blocks";
}

TEST(KaSyntaxHighlighterLifetimeTest, DocumentDestroyedFirst) {
    // With a parent of its own the highlighter outlives the document. Without one it would become
    // the document's child and be deleted along with it.
    KaObject owner;
    auto* highlighter = new RecordingHighlighter(&owner);
    auto* document = new KaTextDocument();
    document->setPlainText("a\nb");
    highlighter->setDocument(document);
    delete document;
    EXPECT_EQ(highlighter->document(), nullptr);
    // With the document gone, a direct pass and a detach both have to do nothing. Attaching to
    // another document afterwards works as usual: an empty one has a single block.
    highlighter->rehighlightRangeInternal_(0, 5, false);
    highlighter->setDocument(nullptr);

    KaTextDocument other;
    highlighter->calls.clear();
    highlighter->setDocument(&other);
    EXPECT_EQ(highlighter->calls, (std::vector<int>{0}));
}

TEST(KaSyntaxHighlighterLifetimeTest, HighlighterDestroyedFirst) {
    KaTextDocument document;
    document.setPlainText("a\nb");
    {
        KaObject owner;
        auto* highlighter = new RecordingHighlighter(&owner);
        highlighter->setDocument(&document);
    }
    document.removeText(0, 1); // no connection left to the dead highlighter
    EXPECT_EQ(document.block(0).text(), "");
}

} // namespace

namespace {

TEST_F(KaSyntaxHighlighterTest, ChangePassLimitDefersTheRestAndKeepsEarlierWork) {
    highlighter->setDocument(document);
    highlighter->setChangePassBlockLimit(4);
    highlighter->calls.clear();
    editBlock5();
    // Four blocks from block 5 are 5 to 8, so the rest is left from 9 on.
    EXPECT_EQ(highlighter->calls, range(5, 8));
    ASSERT_TRUE(highlighter->hasDeferredStart());
    EXPECT_EQ(highlighter->deferredStartBlock(), 9);

    // A later limited pass near the end keeps the earlier deferred start.
    highlighter->calls.clear();
    document->removeText(document->absolutePosition(17, 0), 1);
    // Only three blocks remain from 17, which is within the limit, so nothing new is deferred.
    EXPECT_EQ(highlighter->calls, range(17, 19));
    EXPECT_EQ(highlighter->deferredStartBlock(), 9);
    // One cut further up lowers it.
    document->removeText(document->absolutePosition(2, 0), 1);
    // This pass covers blocks 2 to 5 and would leave 6 for later, which is lower than the stored
    // 9.
    EXPECT_EQ(highlighter->deferredStartBlock(), 6);

    // A stateful pass that settles inside the limit defers nothing new.
    highlighter->clearDeferredStart();
    highlighter->action = [](RecordingHighlighter& h, const KaString&) { h.setState(3); };
    // The direct call covers the whole range in spite of the limit of 4. That puts state 3 on
    // block 6, without which the next edit would not settle there.
    highlighter->rehighlightRangeInternal_(0, 19, false);
    highlighter->calls.clear();
    editBlock5();
    EXPECT_EQ(highlighter->calls, (std::vector<int>{5, 6}));
    EXPECT_FALSE(highlighter->hasDeferredStart());

    highlighter->setChangePassBlockLimit(-3);
    // A negative limit is stored as 0.
    EXPECT_EQ(highlighter->changePassBlockLimit(), 0);
}

} // namespace
