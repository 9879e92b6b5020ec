#pragma once

#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"
#include "gui/text/KaTextDocument.h"
#include "gui/text/KaTextLayoutFormatRange.h"

#include <cstdint>
#include <memory>

// Base of every syntax highlighter. Attached to a document, it re-runs highlightBlock
// over the blocks an edit may have affected (from the lowest changed block on, until a
// block's stored state comes out unchanged) and stores the ranges reported through
// setFormat in each block. Emits formattingChanged once per pass.
//
// The document is held through a guarded pointer, so a document destroyed first leaves
// the highlighter detached rather than dangling.
class KaSyntaxHighlighter : public KaObject {
    KA_CLASS(KaSyntaxHighlighter, KaObject)

public:
    explicit KaSyntaxHighlighter(KaObject* parent = nullptr);
    ~KaSyntaxHighlighter() override;

    // Attaches (highlighting the whole document) or detaches with null.
    void setDocument(KaTextDocument* document);
    KaTextDocument* document() const { return document_.data(); }

    // Appends a range when start >= 0 and count > 0; ranges are kept as given.
    void setFormat(std::int32_t start, std::int32_t count, const KaTextCharFormat& format);

    // One pass over the blocks first..last (clamped); with stopWhenStateSettles it ends
    // after the first block past the first whose stored state was set and did not change.
    // An exception from highlightBlock ends the pass and propagates.
    void rehighlightRangeInternal_(std::int32_t firstBlock, std::int32_t lastBlock, bool stopWhenStateSettles);

    void formattingChanged() { KA_EMIT(KaSyntaxHighlighter, formattingChanged); }

    // Deferred mode, for an editor loading a large text: changes are recorded, not
    // highlighted, until the editor works through them.
    void setDeferRehighlight(bool defer) { deferRehighlight_ = defer; }
    bool isDeferringRehighlight() const { return deferRehighlight_; }
    bool hasDeferredStart() const { return hasDeferredStart_; }
    std::int32_t deferredStartBlock() const { return deferredStartBlock_; }
    void clearDeferredStart();
    // Records deferred work from the block on (an editor's slices move it forward).
    void setDeferredStartBlock(std::int32_t block) {
        deferredStartBlock_ = block < 0 ? 0 : block;
        hasDeferredStart_ = true;
    }
    void clearPendingStart();
    bool isInRehighlight() const { return inRehighlight_; }

    // At most this many blocks per change-driven pass (0: no limit). When a pass is cut
    // there, the blocks after it become deferred work, so typing never waits on a pass
    // to the end of a large document; an editor works through it in slices.
    void setChangePassBlockLimit(std::int32_t limit) { changePassBlockLimit_ = limit < 0 ? 0 : limit; }
    std::int32_t changePassBlockLimit() const { return changePassBlockLimit_; }

protected:
    // Colours one block; called with a copy of the block's text.
    virtual void highlightBlock(const KaString& text) = 0;

    std::int32_t currentBlockState() const { return currentBlockState_; }
    void setCurrentBlockState(std::int32_t state);
    // Takes ownership; the block takes it over at the end of its highlighting. An object
    // replaced before that, or handed over outside a pass, is deleted.
    void setCurrentBlockUserData(KaTextBlockUserData* data);
    std::int32_t currentBlock() const { return currentBlock_; }

private:
    void recordChange_(int position);
    void handleChanged_();
    void highlightOne_(KaTextDocument& document, std::int32_t index);
    void deferFrom_(std::int32_t block);

    KaPointer<KaTextDocument> document_;
    std::int32_t currentBlock_ = -1;
    KaList<KaTextLayoutFormatRange> formats_;
    std::int32_t currentBlockState_ = -1;
    std::unique_ptr<KaTextBlockUserData> pendingUserData_;
    bool blockStateSet_ = false;
    bool userDataSet_ = false;
    bool inRehighlight_ = false;
    std::int32_t pendingStartBlock_ = 0;
    bool hasPendingStart_ = false;
    bool deferRehighlight_ = false;
    std::int32_t deferredStartBlock_ = 0;
    bool hasDeferredStart_ = false;
    std::int32_t changePassBlockLimit_ = 0;
    std::int32_t lastPassBlock_ = -1; // last block the latest pass highlighted
};
