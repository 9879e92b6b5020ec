#pragma once

#include "core/types/KaList.h"
#include "gui/text/KaTextBlockFormat.h"
#include "gui/text/KaTextBlockUserDataRef.h"
#include "gui/text/KaTextFragments.h"
#include "gui/text/KaTextLayoutFormatRanges.h"

#include <cstdint>
#include <memory>

// One line of a document: its text as formatted fragments, the highlighter's state,
// data and ranges for it.
//
// A document holds one block per line, so a block is kept small: the fragments store
// formats only where the line has them, the format ranges only when a highlighter
// reported some, and the block format and link (carried, read by nothing) only once set.
class KaTextBlock {
public:
    KaTextFragments fragments;
    std::int32_t blockNumber = 0;
    std::int32_t userState = -1;
    KaTextBlockUserDataRef userData;
    KaTextLayoutFormatRanges layoutFormatRanges;

    KaTextBlock() = default;
    explicit KaTextBlock(std::int32_t number) : blockNumber(number) {}
    KaTextBlock(const KaTextBlock& other);
    KaTextBlock(KaTextBlock&&) noexcept = default;
    KaTextBlock& operator=(const KaTextBlock& other);
    KaTextBlock& operator=(KaTextBlock&&) noexcept = default;
    ~KaTextBlock() = default;

    // Positions are cut to [0, length]; a position between two fragments counts as the
    // end of the earlier one.
    void insertText(std::int32_t position, const KaString& text, const KaTextCharFormat& format);
    void removeText(std::int32_t position, std::int32_t count);
    // Drops empty fragments and joins neighbours of equal format.
    void normalize();

    // The fragments' texts joined.
    const KaString& text() const { return fragments.text(); }
    // Sum of the fragments' lengths, at most 2147483647.
    std::int32_t length() const;

    // Clears the "highlighted since its text last changed" mark; called by every change
    // of the text.
    void markTextChanged() { highlighted_ = false; }
    // Set by every highlighting pass over the block, cleared whenever its text changes;
    // a block that is new or edited since the last pass reads false.
    bool isHighlightedSinceChange() const { return highlighted_; }
    void setHighlightedSinceChange(bool highlighted) { highlighted_ = highlighted; }

    const KaTextBlockFormat& blockFormat() const;
    void setBlockFormat(const KaTextBlockFormat& format);
    void* link() const { return rare_ ? rare_->link : nullptr; }
    void setLink(void* link);

private:
    struct Rare_ {
        KaTextBlockFormat blockFormat;
        void* link = nullptr;
    };
    Rare_& rareData_();

    std::unique_ptr<Rare_> rare_;
    bool highlighted_ = false;
};
