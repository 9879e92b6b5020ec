#pragma once

#include "core/object/KaObject.h"
#include "core/types/KaAny.h"
#include "core/types/KaList.h"
#include "core/types/KaMap.h"
#include "gui/platform/KaFont.h"
#include "gui/text/KaTextBlock.h"
#include "gui/text/KaTextTable.h"

#include <cstdint>
#include <memory>
#include <vector>

// The structured text model: one block per line, each block a list of formatted
// fragments. Absolute positions count the blocks' texts joined by one separator, so the
// length is the sum of the block lengths plus the block count minus 1.
//
// Changes emit, in this order, blockCountChanged (when the count moved), contentsChange
// (position, removed, added) and contentsChanged. Inside a batch they only widen a
// pending record; batches nest and the outermost close emits once for all of them.
//
// Block starts are cached and recomputed from the first block changed, so that length
// and position queries after an edit do not walk the whole list every time.
class KaTextDocument : public KaObject {
    KA_CLASS(KaTextDocument, KaObject)

public:
    struct BlockPosition {
        std::int32_t block = 0;
        std::int32_t column = 0;
        friend bool operator==(const BlockPosition&, const BlockPosition&) = default;
    };

    explicit KaTextDocument(KaObject* parent = nullptr);
    ~KaTextDocument() override;

    void setPlainText(const KaString& text);
    // The range is cut to [0, length]; a removal at the end still counts as a change.
    void removeText(std::int32_t position, std::int32_t count);

    std::int32_t absolutePosition(std::int32_t block, std::int32_t column) const;
    BlockPosition blockPositionFromAbsolute(std::int32_t position) const;

    // Signals.
    void contentsChange(int position, int charsRemoved, int charsAdded) {
        KA_EMIT(KaTextDocument, contentsChange, position, charsRemoved, charsAdded);
    }
    void blockCountChanged() { KA_EMIT(KaTextDocument, blockCountChanged); }
    void contentsChanged() { KA_EMIT(KaTextDocument, contentsChanged); }

    // Batched changes; they nest, and only the outermost close emits.
    void openBatch();
    void closeBatch();
    bool isInBatch() const { return batchDepth_ > 0; }

    // Edits of one block through the document, with the change bookkeeping below.
    // Columns are cut to [0, block length]; a block the document lacks throws
    // std::out_of_range "Index out of range".
    void insertTextInBlock(std::int32_t block, std::int32_t column, const KaString& text,
                           const KaTextCharFormat& format);
    void removeTextInBlock(std::int32_t block, std::int32_t column, std::int32_t count);
    // Moves the fragments after the column into a new block inserted after it (one
    // separator added at the column's absolute position).
    void splitBlock(std::int32_t block, std::int32_t column);
    // The bookkeeping of one block change made directly through blockAt(): revision,
    // modified flag, lowest changed block, then the pending record or the two signals.
    void noteBlockChange(std::int32_t block, std::int32_t column, std::int32_t removed, std::int32_t added);

    std::int32_t blockCount() const;
    const KaList<KaTextBlock>& blocks() const { return blocks_; }
    const KaTextBlock& block(std::int32_t index) const;
    // Mutable access; the caller reports text changes with noteBlockChange.
    KaTextBlock& blockAt(std::int32_t index);
    // Mutable access for a block's state, user data and format ranges only (its text
    // must not change through it): keeps the cached block starts.
    KaTextBlock& blockDataAt(std::int32_t index);
    std::int32_t length() const;
    // The blocks' texts joined by line feeds.
    KaString toPlainText() const;

    std::int32_t revision() const { return revision_; }
    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }

    std::int32_t firstChangedBlockHint() const { return firstChangedBlockHint_; }
    void setFirstChangedBlockHint(std::int32_t block) { firstChangedBlockHint_ = block; }
    // Returns the hint and resets it to -1.
    std::int32_t takeFirstChangedBlockHint();

    const KaFont& defaultFont() const { return defaultFont_; }
    void setDefaultFont(const KaFont& font) { defaultFont_ = font; }
    const KaTextCharFormat& defaultCharFormat() const { return defaultCharFormat_; }
    void setDefaultCharFormat(const KaTextCharFormat& format) { defaultCharFormat_ = format; }
    std::int32_t pageWidth() const { return pageWidth_; }
    std::int32_t pageHeight() const { return pageHeight_; }

    // Auxiliary content: nothing adds to it yet; setPlainText empties it.
    KaList<std::unique_ptr<KaTextTable>>& tables() { return tables_; }
    KaMap<KaString, KaAny>& resources() { return resources_; }

private:
    std::int64_t blockStart_(std::size_t index) const;
    void invalidateFrom_(std::size_t index) const;
    void renumberBlocks_();
    // True inside a batch (the change only widened the pending record).
    bool recordChange_(std::int64_t position, std::int64_t removed, std::int64_t added, std::int32_t block);
    void checkBlock_(std::int32_t block) const;

    KaList<KaTextBlock> blocks_;
    KaList<std::unique_ptr<KaTextTable>> tables_;
    KaMap<KaString, KaAny> resources_;
    std::int32_t pageWidth_ = 595;
    std::int32_t pageHeight_ = 842;
    KaFont defaultFont_;
    KaTextCharFormat defaultCharFormat_;
    bool modified_ = false;
    int batchDepth_ = 0;
    std::int32_t batchBlockCount_ = 0;
    std::int64_t pendingPosition_ = 0;
    std::int64_t pendingRemoved_ = 0;
    std::int64_t pendingAdded_ = 0;
    bool pending_ = false;
    std::int32_t revision_ = 0;
    std::int32_t firstChangedBlockHint_ = -1;

    // starts_[i] is block i's absolute start for i < validStarts_.
    mutable std::vector<std::int64_t> starts_;
    mutable std::size_t validStarts_ = 0;
};
