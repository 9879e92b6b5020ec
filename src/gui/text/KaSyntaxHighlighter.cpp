/*
 * Keeps the blocks of an attached document highlighted as its text changes. For an edit,
 * recordChange_ notes the lowest changed block and handleChanged_ then either runs a pass from
 * there or records it as deferred work; contentsChange must arrive first, or the pass starts at
 * block 0. Each pass goes through rehighlightRangeInternal_, which calls highlightOne_ per block
 * and moves the collected ranges, state and user data into the block. While a pass runs,
 * inRehighlight_ makes changes go unrecorded and nested passes return at once.
 */
#include "gui/text/KaSyntaxHighlighter.h"

#include <algorithm>

KaSyntaxHighlighter::KaSyntaxHighlighter(KaObject* parent) : KaObject(parent) {}

KaSyntaxHighlighter::~KaSyntaxHighlighter() = default;

void KaSyntaxHighlighter::clearDeferredStart() {
    hasDeferredStart_ = false;
    deferredStartBlock_ = 0;
}

void KaSyntaxHighlighter::clearPendingStart() {
    hasPendingStart_ = false;
    pendingStartBlock_ = 0;
}

void KaSyntaxHighlighter::setDocument(KaTextDocument* document) {
    KaTextDocument* attached = document_.data();
    // Setting the document already attached does nothing, not even a new pass.
    if (document == attached)
        return;
    if (attached)
        KaObject::disconnect(attached, this);
    document_ = document;
    // Recorded block numbers belong to the old document and would mean nothing in the new one.
    clearPendingStart();
    clearDeferredStart();
    if (!document)
        return;
    if (!parent())
        setParent(document);
    KaObject::connect(document, &KaTextDocument::contentsChange, this,
                      [this](int position, int, int) { recordChange_(position); });
    KaObject::connect(document, &KaTextDocument::contentsChanged, this, [this] { handleChanged_(); });
    if (!inRehighlight_) {
        clearPendingStart();
        clearDeferredStart();
        // Passing false covers every block, as states stored by an earlier highlighter must not
        // end the first pass early.
        rehighlightRangeInternal_(0, document->blockCount() - 1, false);
    }
}

void KaSyntaxHighlighter::setFormat(std::int32_t start, std::int32_t count, const KaTextCharFormat& format) {
    if (start < 0 || count <= 0)
        return;
    // Ranges gather here until the pass stores them in the block. Those added outside a pass are
    // dropped when the next block starts.
    formats_.append(KaTextLayoutFormatRange{start, count, format});
}

void KaSyntaxHighlighter::setCurrentBlockState(std::int32_t state) {
    currentBlockState_ = state;
    // The flag tells the pass to store the state; a block whose highlighting never calls this
    // keeps the state it had.
    blockStateSet_ = true;
}

void KaSyntaxHighlighter::setCurrentBlockUserData(KaTextBlockUserData* data) {
    // Resetting to the pointer already held would delete the object and leave it dangling. Null is
    // a valid argument and clears the block's data.
    if (pendingUserData_.get() != data)
        pendingUserData_.reset(data); // a replaced object is deleted here
    userDataSet_ = true;
}

void KaSyntaxHighlighter::recordChange_(int position) {
    KaTextDocument* document = document_.data();
    if (inRehighlight_ || !document)
        return;
    std::int32_t block = document->takeFirstChangedBlockHint();
    // A negative hint names no block, so the block is worked out from the position.
    if (block < 0)
        block = document->blockPositionFromAbsolute(position).block;
    // Several changes may come before one contentsChanged; after blocks 7 and 3 the pass must
    // start at 3 to cover both.
    pendingStartBlock_ = hasPendingStart_ ? std::min(pendingStartBlock_, block) : block;
    hasPendingStart_ = true;
}

void KaSyntaxHighlighter::handleChanged_() {
    if (inRehighlight_)
        return;
    const std::int32_t start = hasPendingStart_ ? pendingStartBlock_ : 0;
    clearPendingStart();
    if (deferRehighlight_) {
        const std::int32_t from = std::max(start, 0);
        // Keeps the lowest start, so a later edit further down does not lose earlier work.
        deferredStartBlock_ = hasDeferredStart_ ? std::min(deferredStartBlock_, from) : from;
        hasDeferredStart_ = true;
        return;
    }
    KaTextDocument* document = document_.data();
    if (!document)
        return;
    const std::int32_t last = document->blockCount() - 1;
    if (changePassBlockLimit_ <= 0) {
        clearDeferredStart();
        rehighlightRangeInternal_(start, last, true);
        return;
    }
    // Limited pass: earlier deferred work stays recorded, and what the limit cuts off
    // joins it.
    const std::int64_t end = static_cast<std::int64_t>(std::max(start, 0)) + changePassBlockLimit_ - 1;
    // The sum is made in 64 bits so a large limit cannot overflow. With start 10 and limit 100 the
    // end is 109, and a document whose last block is 109 or lower needs no cut.
    if (end >= last) {
        rehighlightRangeInternal_(start, last, true);
        return;
    }
    // Cleared so that a value from an earlier pass cannot look like this one reaching the limit.
    lastPassBlock_ = -1;
    rehighlightRangeInternal_(start, static_cast<std::int32_t>(end), true);
    // If the pass reached block 109, work from 110 on is deferred. If the state settled before
    // that, say at 40, the later blocks are still valid and nothing is recorded.
    if (lastPassBlock_ >= end)
        deferFrom_(static_cast<std::int32_t>(end) + 1);
}

void KaSyntaxHighlighter::deferFrom_(std::int32_t block) {
    deferredStartBlock_ = hasDeferredStart_ ? std::min(deferredStartBlock_, block) : block;
    hasDeferredStart_ = true;
}

void KaSyntaxHighlighter::highlightOne_(KaTextDocument& document, std::int32_t index) {
    currentBlock_ = index;
    formats_.clear();
    // Everything collected for the previous block is reset before the call, so nothing leaks from
    // one block into the next.
    pendingUserData_.reset(); // data handed over outside this block is never taken: free it
    blockStateSet_ = false;
    userDataSet_ = false;
    // Starts from the block's stored state, so highlightBlock sees the result of its last run
    // until it sets a new one.
    currentBlockState_ = document.block(index).userState;
    const KaString text = document.block(index).text();
    highlightBlock(text);
}

void KaSyntaxHighlighter::rehighlightRangeInternal_(std::int32_t firstBlock, std::int32_t lastBlock,
                                                    bool stopWhenStateSettles) {
    KaTextDocument* document = document_.data();
    if (!document || inRehighlight_)
        return;
    if (document->blockCount() == 0) {
        clearPendingStart();
        formattingChanged();
        return;
    }
    const std::int32_t first = std::max(firstBlock, 0);
    const std::int32_t last = std::min(lastBlock, document->blockCount() - 1);
    // An empty range ends without a formattingChanged signal, unlike an empty document.
    if (last < first) {
        clearPendingStart();
        return;
    }
    inRehighlight_ = true;
    try {
        for (std::int32_t index = first; index <= last; ++index) {
            // highlightBlock may edit or even destroy the document: look again every block.
            document = document_.data();
            if (!document || index >= document->blockCount())
                break;
            // Read before highlighting, because the stored state is overwritten below and the stop
            // test needs both values.
            const std::int32_t oldState = document->block(index).userState;
            highlightOne_(*document, index);
            document = document_.data();
            if (!document || index >= document->blockCount())
                break;
            KaTextBlock& block = document->blockDataAt(index);
            block.layoutFormatRanges = formats_;
            if (blockStateSet_)
                block.userState = currentBlockState_;
            if (userDataSet_) {
                if (block.userData.get() == pendingUserData_.get())
                    (void)pendingUserData_.release(); // the block owns it already
                else
                    block.userData.reset(pendingUserData_.release());
            }
            block.setHighlightedSinceChange(true);
            lastPassBlock_ = index;
            currentBlock_ = -1;
            // The first block never ends the pass. If block 6 had state 1 and comes out as 1
            // again, the blocks after it would start from the same state as before, so the pass
            // stops. A negative old state counts as never set and does not stop it.
            if (stopWhenStateSettles && index > first && oldState >= 0 && block.userState == oldState)
                break;
        }
    } catch (...) {
        // Without this reset every later pass would return at once. An aborted pass sends no
        // formattingChanged, and blocks already done keep their new ranges.
        inRehighlight_ = false;
        currentBlock_ = -1;
        pendingUserData_.reset();
        throw;
    }
    currentBlock_ = -1;
    // Cleared before the signal, so that a receiver of formattingChanged can start another pass.
    inRehighlight_ = false;
    clearPendingStart();
    formattingChanged();
}
