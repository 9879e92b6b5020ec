/*
 * Keeps a text as a list of blocks, one per line, and translates between absolute positions and
 * block and column pairs. Block starts are cached as running sums and rebuilt lazily from the
 * first edited block onwards. Apart from setPlainText, which replaces everything, an edit changes
 * the blocks, invalidates the starts and then calls recordChange_, which either collects the
 * change for an open batch or leaves the caller to notify. Notifications go out as
 * blockCountChanged when the count differs, then contentsChange, then contentsChanged.
 */
#include "gui/text/KaTextDocument.h"

#include "gui/text/KaLineFeedCount.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();

std::int32_t clampToInt(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp(value, kIntMin, kIntMax));
}

} // namespace

KaTextDocument::KaTextDocument(KaObject* parent) : KaObject(parent) {
    // An empty document still has one block; length() and blockPositionFromAbsolute subtract 1
    // from the block count and rely on it.
    blocks_.append(KaTextBlock(0));
}

KaTextDocument::~KaTextDocument() = default;

std::int32_t KaTextDocument::blockCount() const {
    return clampToInt(static_cast<std::int64_t>(blocks_.size()));
}

void KaTextDocument::checkBlock_(std::int32_t block) const {
    if (block < 0 || static_cast<std::size_t>(block) >= blocks_.size())
        throw std::out_of_range("Index out of range");
}

const KaTextBlock& KaTextDocument::block(std::int32_t index) const {
    checkBlock_(index);
    return blocks_[static_cast<std::size_t>(index)];
}

// Invalidates the later starts up front because the caller may change the text through the
// reference. Starts looked up between this call and the edit are cached with the old length, so
// noteBlockChange has to follow the edit and invalidates again.
KaTextBlock& KaTextDocument::blockAt(std::int32_t index) {
    checkBlock_(index);
    invalidateFrom_(static_cast<std::size_t>(index));
    return blocks_[static_cast<std::size_t>(index)];
}

// Leaves the cached starts alone, so it suits changes that keep the block's text length, such as
// the highlighter's state.
KaTextBlock& KaTextDocument::blockDataAt(std::int32_t index) {
    checkBlock_(index);
    return blocks_[static_cast<std::size_t>(index)];
}

void KaTextDocument::invalidateFrom_(std::size_t index) const {
    // A block's own start depends only on the blocks before it.
    validStarts_ = std::min(validStarts_, index + 1);
}

// The first validStarts_ entries are right, and the loop extends them as far as asked. For "ab"
// and "cde" the starts are 0, 3 and 7, the 1 in each sum being the line break; the length is 3 + 3
// = 6. The index may be at most the block count.
std::int64_t KaTextDocument::blockStart_(std::size_t index) const {
    // Index blocks_.size() answers one past the end: the length plus one separator.
    if (starts_.size() < blocks_.size() + 1)
        starts_.resize(blocks_.size() + 1);
    if (validStarts_ == 0) {
        starts_[0] = 0;
        validStarts_ = 1;
    }
    while (validStarts_ <= index) {
        const std::size_t k = validStarts_;
        starts_[k] = starts_[k - 1] + blocks_[k - 1].length() + 1;
        ++validStarts_;
    }
    return starts_[index];
}

std::int32_t KaTextDocument::length() const {
    const std::size_t last = blocks_.size() - 1;
    return clampToInt(blockStart_(last) + blocks_[last].length());
}

KaString KaTextDocument::toPlainText() const {
    KaString text;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += blocks_[i].text();
    }
    return text;
}

// The column is not checked against the block. A block number past the end counts as the block
// count, which gives the document length plus 1 plus the column.
std::int32_t KaTextDocument::absolutePosition(std::int32_t block, std::int32_t column) const {
    if (block <= 0)
        return column;
    const std::size_t before = std::min<std::size_t>(static_cast<std::size_t>(block), blocks_.size());
    return clampToInt(static_cast<std::int64_t>(column) + blockStart_(before));
}

KaTextDocument::BlockPosition KaTextDocument::blockPositionFromAbsolute(std::int32_t position) const {
    const std::int64_t at = std::max<std::int64_t>(position, 0);
    const std::size_t last = blocks_.size() - 1;
    // Called to fill the cache; the search then covers just the entries up to the last block, as
    // those behind may be stale.
    blockStart_(last);
    const auto first = starts_.begin();
    const auto end = starts_.begin() + static_cast<std::ptrdiff_t>(last + 1);
    // The last start not above the position wins. With starts 0 and 3, position 2 is the end of
    // "ab" in block 0, and position 3 is column 0 of block 1.
    const std::size_t block = static_cast<std::size_t>(std::upper_bound(first, end, at) - first) - 1;
    const std::int64_t column = std::min<std::int64_t>(at - starts_[block], blocks_[block].length());
    return {clampToInt(static_cast<std::int64_t>(block)), clampToInt(column)};
}

std::int32_t KaTextDocument::takeFirstChangedBlockHint() {
    const std::int32_t hint = firstChangedBlockHint_;
    firstChangedBlockHint_ = -1;
    return hint;
}

void KaTextDocument::renumberBlocks_() {
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        blocks_[i].blockNumber = clampToInt(static_cast<std::int64_t>(i));
}

void KaTextDocument::setPlainText(const KaString& text) {
    // Read before the clear, since length() needs at least one block.
    const std::int32_t oldLength = length();
    const std::int32_t oldCount = blockCount();
    blocks_.clear();
    tables_.clear();
    resources_.clear();
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    // One allocation for all blocks: growing block by block moves every block many times.
    blocks_.reserve(ka::text::countLineFeeds(std::string_view(text.data(), text.size())) + 1);
    // Yields one block more than there are line feeds: "a\n" gives "a" and an empty block, and an
    // empty text gives one empty block.
    while (true) {
        const void* hit = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor));
        const char* lineEnd = hit ? static_cast<const char*>(hit) : end;
        KaTextBlock& block = blocks_.emplace_back(clampToInt(static_cast<std::int64_t>(blocks_.size())));
        if (lineEnd > cursor)
            block.fragments.setPlain(KaString(cursor, static_cast<std::size_t>(lineEnd - cursor)));
        if (!hit)
            break;
        cursor = lineEnd + 1;
    }
    // The starts are found again when first asked for; a fresh text needs none to answer
    // its own length.
    validStarts_ = 0;
    starts_ = {};
    // Old block numbers mean nothing in the new text.
    firstChangedBlockHint_ = -1;
    ++revision_;
    if (blockCount() != oldCount)
        blockCountChanged();
    contentsChange(0, oldLength, clampToInt(static_cast<std::int64_t>(text.size())));
    contentsChanged();
}

// Returns true while a batch is open, telling the caller to stay silent. A batch is summed up as
// the lowest position and the totals: inserting 3 at 10 and then removing 2 at 4 ends as position
// 4, removed 2, added 3.
bool KaTextDocument::recordChange_(std::int64_t position, std::int64_t removed, std::int64_t added,
                                   std::int32_t block) {
    ++revision_;
    modified_ = true;
    if (block >= 0 && (firstChangedBlockHint_ < 0 || block < firstChangedBlockHint_))
        firstChangedBlockHint_ = block;
    if (batchDepth_ == 0)
        return false;
    pendingPosition_ = pending_ ? std::min(pendingPosition_, position) : position;
    pending_ = true;
    pendingRemoved_ = std::min(pendingRemoved_ + removed, kIntMax);
    pendingAdded_ = std::min(pendingAdded_ + added, kIntMax);
    return true;
}

void KaTextDocument::removeText(std::int32_t position, std::int32_t count) {
    if (count < 1)
        return;
    const std::int32_t oldCount = blockCount();
    const std::int64_t total = length();
    const std::int64_t start = std::clamp<std::int64_t>(position, 0, total);
    // The end is taken from the unclamped position, so a negative start uses up part of the count:
    // position -2 with count 5 removes [0, 3) of a longer text.
    const std::int64_t end = std::clamp<std::int64_t>(static_cast<std::int64_t>(position) + count, start, total);
    std::int64_t left = end - start;
    const BlockPosition at = blockPositionFromAbsolute(clampToInt(start));
    const std::size_t b = static_cast<std::size_t>(at.block);
    KaTextBlock& target = blocks_[b];
    const std::int64_t tail = target.length() - at.column;
    if (left > 0 && tail > 0) {
        const std::int64_t cut = std::min(tail, left);
        target.removeText(at.column, clampToInt(cut));
        left -= cut;
    }
    // Each separator crossed joins the next block; its removed head is then cut from the
    // same column, exactly as a step-by-step removal would.
    std::size_t next = b + 1;
    // In "ab", "cde", "f", removing 4 at 1 first cuts "b"; the break costs 1 and joins "cde" to
    // give "acde", and the last 2 cut "cd", leaving "ae" and "f".
    while (left >= 1 && next < blocks_.size()) {
        --left;
        KaTextBlock& joined = blocks_[next];
        const std::int64_t joinedLength = joined.length();
        target.fragments.append(joined.fragments);
        target.markTextChanged();
        ++next;
        if (left >= 1 && joinedLength > 0) {
            const std::int64_t cut = std::min(joinedLength, left);
            target.removeText(at.column, clampToInt(cut));
            left -= cut;
        }
    }
    if (next > b + 1)
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1),
                      blocks_.begin() + static_cast<std::ptrdiff_t>(next));
    renumberBlocks_();
    // Has to come after the edit: the position look-up above filled the cache with the old
    // lengths.
    invalidateFrom_(b);
    const std::int64_t removed = (end - start) - left;
    if (recordChange_(start, removed, 0, at.block))
        return;
    if (blockCount() != oldCount)
        blockCountChanged();
    contentsChange(clampToInt(start), clampToInt(removed), 0);
    contentsChanged();
}

void KaTextDocument::openBatch() {
    if (batchDepth_++ > 0)
        return;
    pending_ = false;
    pendingPosition_ = 0;
    pendingRemoved_ = 0;
    pendingAdded_ = 0;
    firstChangedBlockHint_ = -1;
    batchBlockCount_ = blockCount();
}

// A close without an open is ignored, and inner closes just count down. The block count is
// compared with the one at opening, so a split undone within the batch is not announced. The depth
// is already 0 and pending_ cleared when the notifications go out, so an edit made in response is
// reported on its own.
void KaTextDocument::closeBatch() {
    if (batchDepth_ == 0 || --batchDepth_ > 0)
        return;
    renumberBlocks_();
    const bool hadPending = pending_;
    pending_ = false;
    modified_ = true;
    if (blockCount() != batchBlockCount_)
        blockCountChanged();
    if (hadPending) {
        contentsChange(clampToInt(pendingPosition_), clampToInt(pendingRemoved_), clampToInt(pendingAdded_));
        contentsChanged();
    }
}

void KaTextDocument::noteBlockChange(std::int32_t block, std::int32_t column, std::int32_t removed,
                                     std::int32_t added) {
    checkBlock_(block);
    invalidateFrom_(static_cast<std::size_t>(block));
    blocks_[static_cast<std::size_t>(block)].markTextChanged();
    const std::int32_t position = absolutePosition(block, std::max(column, 0));
    if (recordChange_(position, std::max(removed, 0), std::max(added, 0), block))
        return;
    contentsChange(position, std::max(removed, 0), std::max(added, 0));
    contentsChanged();
}

void KaTextDocument::insertTextInBlock(std::int32_t block, std::int32_t column, const KaString& text,
                                       const KaTextCharFormat& format) {
    // Checked before the early return, so a bad block number throws even when the text is empty.
    checkBlock_(block);
    if (text.empty())
        return;
    KaTextBlock& target = blockAt(block);
    const std::int32_t at = std::clamp(column, 0, target.length());
    target.insertText(at, text, format);
    noteBlockChange(block, at, 0, clampToInt(static_cast<std::int64_t>(text.size())));
}

void KaTextDocument::removeTextInBlock(std::int32_t block, std::int32_t column, std::int32_t count) {
    checkBlock_(block);
    KaTextBlock& target = blockAt(block);
    const std::int32_t at = std::clamp(column, 0, target.length());
    const std::int32_t cut = std::clamp(count, 0, target.length() - at);
    if (cut == 0)
        return;
    target.removeText(at, cut);
    noteBlockChange(block, at, cut, 0);
}

void KaTextDocument::splitBlock(std::int32_t block, std::int32_t column) {
    checkBlock_(block);
    const std::int32_t oldCount = blockCount();
    KaTextBlock& source = blockAt(block);
    const std::int64_t at = std::clamp(column, 0, source.length());
    // The new block starts with default state and unhighlighted; the highlighter's state and data
    // stay with the source.
    KaTextBlock moved(block + 1);
    if (source.fragments.isPlain()) {
        KaString& text = source.fragments.plainText();
        moved.fragments.setPlain(text.substr(static_cast<std::size_t>(at)));
        text.resize(static_cast<std::size_t>(at));
    } else {
        KaList<KaTextFragment> kept;
        KaList<KaTextFragment> tail;
        std::int64_t start = 0;
        for (KaTextFragment& fragment : source.fragments.toList()) {
            const std::int64_t end = start + static_cast<std::int64_t>(fragment.text.size());
            if (end <= at) {
                kept.append(std::move(fragment));
            } else if (start >= at) {
                tail.append(std::move(fragment));
            } else {
                // The fragment straddles the column: cut it in two, both keeping its format.
                const std::size_t cut = static_cast<std::size_t>(at - start);
                tail.append(KaTextFragment(fragment.text.substr(cut), fragment.format));
                fragment.text.resize(cut);
                kept.append(std::move(fragment));
            }
            start = end;
        }
        source.fragments.assign(kept);
        moved.fragments.assign(tail);
    }
    source.markTextChanged();
    // The insert may move the blocks, so source must not be used from here on.
    blocks_.insert(static_cast<std::uint64_t>(block) + 1, std::move(moved));
    renumberBlocks_();
    invalidateFrom_(static_cast<std::size_t>(block));
    const std::int32_t position = absolutePosition(block, static_cast<std::int32_t>(at));
    // Splitting adds just the separator, hence 1 added: "hello" split at 2 becomes "he" and "llo",
    // and the length grows from 5 to 6.
    if (recordChange_(position, 0, 1, block))
        return;
    if (blockCount() != oldCount)
        blockCountChanged();
    contentsChange(position, 0, 1);
    contentsChanged();
}
