/*
 * Maps between text lines and the visual rows they wrap into, without scanning the whole text.
 * Lines sit in blocks that each carry their row total; a lookup binary-searches the blocks' first
 * lines or first rows, then walks inside a single block. Those prefix arrays are rebuilt lazily:
 * edits only mark them dirty, and the next lookup that needs them refreshes them. Between calls no
 * block is empty, and lineCount_ and totalRows_ match the blocks' contents.
 */
#include "gui/text/KaVisualLineIndex.h"

#include <algorithm>
#include <climits>
#include <iterator>

void KaVisualLineIndex::clear() {
    blocks_.clear();
    lineCount_ = 0;
    totalRows_ = 0;
    prefixDirty_ = true;
}

void KaVisualLineIndex::assign(std::vector<Cuts> lines) {
    clear();
    for (std::size_t at = 0; at < lines.size(); at += kBlockLines) {
        Block_ block;
        const std::size_t end = std::min(lines.size(), at + kBlockLines);
        block.lines.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(at)),
                           std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
        for (const Cuts& cuts : block.lines)
            block.rows += rowsOf_(cuts);
        totalRows_ += block.rows;
        blocks_.push_back(std::move(block));
    }
    // Still the full count: the loop moved the elements out, but the vector keeps its size.
    lineCount_ = static_cast<std::int64_t>(lines.size());
}

// Out-of-range arguments are clamped: with 10 lines, first 8 and oldCount 5 remove two lines. Work
// on the lines stays within the touched blocks, while the passes over the block list are linear in
// the number of blocks.
void KaVisualLineIndex::replaceLines(int first, int oldCount, std::vector<Cuts> lines) {
    const std::int64_t from = std::clamp<std::int64_t>(first, 0, lineCount_);
    std::int64_t remove = std::clamp<std::int64_t>(oldCount, 0, lineCount_ - from);
    if (blocks_.empty())
        blocks_.emplace_back();
    // Remove block by block, starting at the first line.
    Slot_ at = from == lineCount_ ? Slot_{blocks_.size() - 1, blocks_.back().lines.size()} : locateLine_(from);
    // The removal advances its own copies, as at must still name the insertion point afterwards.
    std::size_t block = at.block;
    std::size_t index = at.index;
    while (remove > 0) {
        Block_& b = blocks_[block];
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::int64_t>(remove, static_cast<std::int64_t>(b.lines.size() - index)));
        const auto begin = b.lines.begin() + static_cast<std::ptrdiff_t>(index);
        for (auto it = begin; it != begin + static_cast<std::ptrdiff_t>(take); ++it)
            b.rows -= rowsOf_(*it);
        b.lines.erase(begin, begin + static_cast<std::ptrdiff_t>(take));
        remove -= static_cast<std::int64_t>(take);
        lineCount_ -= static_cast<std::int64_t>(take);
        // Later blocks lose lines from their front, so the index restarts at 0. Blocks emptied
        // here stay in place for now, which keeps at.block valid for the insertion.
        if (remove > 0) {
            ++block;
            index = 0;
        }
    }
    // Insert into the block the first line was in.
    Block_& target = blocks_[at.block];
    for (const Cuts& cuts : lines)
        target.rows += rowsOf_(cuts);
    lineCount_ += static_cast<std::int64_t>(lines.size());
    target.lines.insert(target.lines.begin() + static_cast<std::ptrdiff_t>(at.index),
                        std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    // Must run before empty blocks are dropped, since that would shift the index.
    splitIfLarge_(at.block);
    // Lookups rely on there being no empty blocks: positionOfRow() reads the last line of the last
    // one. Removing every line leaves blocks_ empty.
    blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(), [](const Block_& b) { return b.lines.empty(); }),
                  blocks_.end());
    totalRows_ = 0;
    for (const Block_& b : blocks_)
        totalRows_ += b.rows;
    prefixDirty_ = true;
}

// Splitting starts only above twice the usual size, so repeated small insertions don't split a
// block each time. At 2 * kBlockLines + 1 lines it yields two full blocks and one holding a single
// line.
void KaVisualLineIndex::splitIfLarge_(std::size_t block) {
    if (blocks_[block].lines.size() <= 2 * kBlockLines)
        return;
    // Cut into blocks of the usual size; only a large paste gets here.
    std::vector<Cuts> lines = std::move(blocks_[block].lines);
    std::vector<Block_> pieces;
    for (std::size_t at = 0; at < lines.size(); at += kBlockLines) {
        Block_ piece;
        const std::size_t end = std::min(lines.size(), at + kBlockLines);
        piece.lines.assign(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(at)),
                           std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
        for (const Cuts& cuts : piece.lines)
            piece.rows += rowsOf_(cuts);
        pieces.push_back(std::move(piece));
    }
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block), std::make_move_iterator(pieces.begin()),
                   std::make_move_iterator(pieces.end()));
}

int KaVisualLineIndex::rowCount() const {
    // The total is kept in 64 bits and capped here rather than wrapped.
    return static_cast<int>(std::min<std::int64_t>(totalRows_, INT_MAX));
}

void KaVisualLineIndex::refreshPrefix_() const {
    if (!prefixDirty_)
        return;
    firstLine_.resize(blocks_.size());
    firstRow_.resize(blocks_.size());
    std::int64_t lines = 0;
    std::int64_t rows = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        firstLine_[b] = lines;
        firstRow_[b] = rows;
        lines += static_cast<std::int64_t>(blocks_[b].lines.size());
        rows += blocks_[b].rows;
    }
    prefixDirty_ = false;
}

KaVisualLineIndex::Slot_ KaVisualLineIndex::locateLine_(std::int64_t line) const {
    refreshPrefix_();
    const auto it = std::upper_bound(firstLine_.begin(), firstLine_.end(), line);
    const std::size_t block = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - firstLine_.begin() - 1));
    return {block, static_cast<std::size_t>(line - firstLine_[block])};
}

// Needs at least one line, or the clamp's upper bound falls below its lower one. The reference
// points into a block, so it must not be kept across an edit.
const KaVisualLineIndex::Cuts& KaVisualLineIndex::cuts(int line) const {
    const Slot_ at = locateLine_(std::clamp<std::int64_t>(line, 0, lineCount_ - 1));
    return blocks_[at.block].lines[at.index];
}

std::int64_t KaVisualLineIndex::firstRowOfLine(int line) const {
    if (line <= 0 || blocks_.empty())
        return 0;
    // A line past the end gives the row just after the last one.
    if (line >= lineCount_)
        return totalRows_;
    const Slot_ at = locateLine_(line);
    // locateLine_() has just refreshed firstRow_, so only the lines before this one in its block
    // remain to be added.
    std::int64_t row = firstRow_[at.block];
    const std::vector<Cuts>& lines = blocks_[at.block].lines;
    for (std::size_t i = 0; i < at.index; ++i)
        row += rowsOf_(lines[i]);
    return row;
}

KaVisualLineIndex::RowPosition KaVisualLineIndex::positionOfRow(std::int64_t row) const {
    if (blocks_.empty())
        return {};
    refreshPrefix_();
    row = std::clamp<std::int64_t>(row, 0, totalRows_ - 1);
    const auto it = std::upper_bound(firstRow_.begin(), firstRow_.end(), row);
    const std::size_t block = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, it - firstRow_.begin() - 1));
    std::int64_t before = firstRow_[block];
    const std::vector<Cuts>& lines = blocks_[block].lines;
    // Walks the block until the row falls inside a line. With a block starting at row 10 and lines
    // of 1, 3 and 2 rows, row 12 is row 1 of the second line.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::int64_t rows = rowsOf_(lines[i]);
        if (row < before + rows)
            return {static_cast<int>(firstLine_[block] + static_cast<std::int64_t>(i)), static_cast<int>(row - before)};
        before += rows;
    }
    return {static_cast<int>(lineCount_ - 1), static_cast<int>(blocks_.back().lines.back().size())};
}
