#pragma once

#include "core/types/KaList.h"
#include "gui/text/KaTextBlockFormat.h"
#include "gui/text/KaTextBlockUserData.h"
#include "gui/text/KaTextFragment.h"
#include "gui/text/KaTextLayoutFormatRange.h"

#include <cstdint>
#include <memory>

// One line of a document: its text as formatted fragments, the highlighter's state,
// data and ranges for it, and a cached concatenation of the fragments' texts.
//
// Code that edits `fragments` directly calls markTextChanged() afterwards, which marks
// the cache stale and clears the "highlighted since its text last changed" mark.
class KaTextBlock {
public:
    KaList<KaTextFragment> fragments;
    KaTextBlockFormat blockFormat;
    void* link = nullptr;
    std::int32_t blockNumber = 0;
    std::int32_t userState = -1;
    std::shared_ptr<KaTextBlockUserData> userData;
    KaList<KaTextLayoutFormatRange> layoutFormatRanges;

    KaTextBlock() = default;
    explicit KaTextBlock(std::int32_t number) : blockNumber(number) {}

    // Positions are cut to [0, length]; a position between two fragments counts as the
    // end of the earlier one.
    void insertText(std::int32_t position, const KaString& text, const KaTextCharFormat& format);
    void removeText(std::int32_t position, std::int32_t count);
    // Drops empty fragments and joins neighbours of equal format.
    void normalize();

    // The fragments' texts joined (rebuilt when stale).
    const KaString& text() const;
    // Sum of the fragments' lengths, at most 2147483647.
    std::int32_t length() const;

    void markTextChanged();
    bool isTextCacheStale() const { return textCacheStale_; }
    // Set by every highlighting pass over the block, cleared whenever its text changes;
    // a block that is new or edited since the last pass reads false.
    bool isHighlightedSinceChange() const { return highlighted_; }
    void setHighlightedSinceChange(bool highlighted) { highlighted_ = highlighted; }

private:
    mutable KaString textCache_;
    mutable bool textCacheStale_ = true;
    bool highlighted_ = false;
};
