#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "gui/text/KaPieceTableBuffer.h"
#include "gui/text/KaPieceTableSnapshot.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

// The text buffer of the editors: one UTF-8 text held as pieces that point into two
// byte buffers, the text given to setText and an append-only add buffer. Bytes never
// move; edits cut, add and drop pieces.
//
// The pieces sit in the leaves of a B+-tree whose inner nodes keep each child's length
// and line-feed count, and each buffer keeps the offsets of its own line feeds. So
// position lookups, edits and every line query cost O(log n) with few cache misses
// whatever the text size, and the answers are the same whether the table was started
// with setText or not. Positions and lengths are bytes; a line ends at a line feed (a
// carriage return is an ordinary byte); n line feeds make n + 1 lines.
//
// The buffers are shared with the snapshots taken of the table (undo steps): a snapshot
// is the piece list and the buffers, so taking one and restoring it never copy the text.
class KaPieceTable {
public:
    // One piece in text order; source 0 is the setText buffer, 1 the add buffer.
    struct Piece {
        std::uint32_t source = 0;
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::int32_t newlines = 0;

        friend bool operator==(const Piece&, const Piece&) = default;
    };

    KaPieceTable() = default;

    void setText(KaString text);
    // The text as it stands, sharing this table's buffers.
    KaPieceTableSnapshot snapshot() const;
    // Puts the text of the snapshot back (its pieces and buffers; later inserts append to
    // its add buffer).
    void restore(const KaPieceTableSnapshot& snapshot);
    // True when the table holds the snapshot's text.
    bool holds(const KaPieceTableSnapshot& snapshot) const;
    // A position past the end inserts at the end; an empty text changes nothing.
    void insert(std::uint64_t position, const KaString& text);
    // Removes up to length bytes from the position, cut at the end of the text.
    void remove(std::uint64_t position, std::uint64_t length);

    std::int64_t lineCount() const;
    // The byte at the position, 0 at or past the end.
    char charAt(std::uint64_t position) const;
    KaString substr(std::uint64_t position, std::uint64_t length) const;
    // The 0-based line holding the position; positions past the end count as the end.
    int lineForOffset(std::uint64_t position) const;
    // 0 for line < 1, the total length for a line at or past the line count.
    std::uint64_t lineStart(int line) const;
    // Without the line feed; a negative line gives the whole length, a line past the last 0.
    std::int64_t lineLength(int line) const;
    KaString lineContent(int line) const;
    KaString toPlainText() const;

    // Calls visit(length) for every line in order, its line feed not counted: one walk
    // over the pieces, where asking for each line's start descends the tree once a line.
    template <typename Visit>
    void forEachLineLength(Visit&& visit) const;

    std::uint64_t length() const { return totalLength_; }
    std::uint64_t newlineCount() const;
    std::uint64_t pieceCount() const { return liveNodes_; }
    // The pieces in text order (for inspection; builds a list).
    KaList<Piece> pieces() const;

private:
    static constexpr std::int32_t kNone = -1;
    static constexpr int kLeafCapacity = 32;
    static constexpr int kInnerCapacity = 32;

    // A new leaf's unused slots are never written (the span has no initialisers).
    using Entry_ = KaPieceTableSnapshot::Span;

    // The entries' lengths are also kept side by side, so a descent reads a few cache
    // lines of a leaf rather than every entry. Nodes have no initialisers: newLeaf_ and
    // newInner_ set the fields that matter, so a fresh chunk is never written as a whole.
    struct Leaf_ {
        std::int32_t count;
        std::int32_t next;
        std::int32_t prev;
        std::uint64_t lengths[kLeafCapacity];
        Entry_ entries[kLeafCapacity];
    };

    // One slot more than the capacity: a node overflows by one before it splits.
    struct Inner_ {
        std::int32_t count;
        std::int32_t child[kInnerCapacity + 1];
        std::uint64_t length[kInnerCapacity + 1];
        std::uint64_t newlines[kInnerCapacity + 1];
    };
    static_assert(std::is_trivially_default_constructible_v<Leaf_> &&
                  std::is_trivially_default_constructible_v<Inner_>);

    // Nodes live in fixed chunks that never move, so growing the tree copies nothing. A
    // chunk (a third of a megabyte of leaves) is left unwritten when made: its pages are
    // touched only as nodes are taken, so a short text (a log's first line, a field) does
    // not fault in and keep the whole chunk.
    template <typename Node>
    class NodePool_ {
    public:
        Node& operator[](std::int32_t id) { return chunks_[chunkOf_(id)][slotOf_(id)]; }
        const Node& operator[](std::int32_t id) const { return chunks_[chunkOf_(id)][slotOf_(id)]; }
        std::int32_t allocate() {
            if (!free_.empty()) {
                const std::int32_t id = free_.back();
                free_.pop_back();
                return id;
            }
            if (size_ == chunks_.size() * kChunk)
                chunks_.push_back(std::make_unique_for_overwrite<Node[]>(kChunk));
            return static_cast<std::int32_t>(size_++);
        }
        void release(std::int32_t id) { free_.push_back(id); }
        void clear() {
            chunks_.clear();
            free_.clear();
            size_ = 0;
        }

    private:
        static constexpr std::size_t kChunk = 256;
        static std::size_t chunkOf_(std::int32_t id) { return static_cast<std::size_t>(id) / kChunk; }
        static std::size_t slotOf_(std::int32_t id) { return static_cast<std::size_t>(id) % kChunk; }

        std::vector<std::unique_ptr<Node[]>> chunks_;
        std::vector<std::int32_t> free_;
        std::size_t size_ = 0;
    };

    struct Step_ {
        std::int32_t inner;
        std::int32_t slot;
    };

    struct Location_ {
        std::int32_t leaf = kNone;
        std::int32_t index = 0;   // entry holding the position, or the count at the very end
        std::uint64_t offset = 0; // position inside that entry
        std::uint64_t newlinesBefore = 0;
    };

    const char* bufferData_(std::uint8_t source) const;
    std::uint64_t bufferSize_(std::uint8_t source) const;
    const std::vector<std::uint64_t>& bufferNewlines_(std::uint8_t source) const;
    // Line feeds in the entry's first offsetInPiece bytes.
    std::uint64_t newlinesBefore_(const Entry_& entry, std::uint64_t offsetInPiece) const;
    // The parts of an entry before and from the cut, given the line feeds before the cut.
    static Entry_ headOf_(const Entry_& entry, std::uint64_t cut, std::uint64_t before);
    static Entry_ tailOf_(const Entry_& entry, std::uint64_t cut, std::uint64_t before);

    // newlinesBefore is filled only when asked for: edits do not need it.
    Location_ locate_(std::uint64_t position, std::vector<Step_>* path, bool countNewlines = false) const;
    void replaceInLeaf_(std::vector<Step_>& path, std::int32_t leaf, int index, int removeCount, const Entry_* added,
                        int addedCount);
    void propagate_(std::vector<Step_>& path, std::int32_t child, std::int32_t sibling, bool removed);
    void addAlongPath_(const std::vector<Step_>& path, std::uint64_t length, std::uint64_t newlines);
    static void writeEntries_(Leaf_& leaf, int at, const Entry_* entries, int count);
    void childSums_(std::int32_t node, bool isLeaf, std::uint64_t& length, std::uint64_t& newlines) const;
    std::int32_t newLeaf_();
    std::int32_t newInner_();
    bool tryExtendAddPiece_(const Location_& at, std::uint64_t addedLength, std::uint64_t addedNewlines);
    void clear_();
    // Builds the tree over the pieces in order, leaves and inner nodes three quarters full.
    void buildFrom_(const std::vector<Entry_>& entries);

    // Null until there are bytes: the setText buffer, and the add buffer (made on the
    // first insert after setText, which leaves the old one to the snapshots holding it).
    std::shared_ptr<const KaPieceTableBuffer> initial_;
    std::shared_ptr<KaPieceTableBuffer> added_;
    NodePool_<Leaf_> leaves_;
    NodePool_<Inner_> inners_;
    std::vector<Step_> path_; // scratch path of the last descent
    std::int32_t root_ = kNone;
    int height_ = 0; // 0: the root is a leaf
    std::int32_t firstLeaf_ = kNone;
    std::uint64_t totalLength_ = 0;
    std::uint64_t totalNewlines_ = 0;
    std::uint64_t liveNodes_ = 0;
};

template <typename Visit>
void KaPieceTable::forEachLineLength(Visit&& visit) const {
    std::uint64_t base = 0;
    std::uint64_t lineStart = 0;
    for (std::int32_t leafId = firstLeaf_; leafId != kNone; leafId = leaves_[leafId].next) {
        const Leaf_& leaf = leaves_[leafId];
        for (int i = 0; i < leaf.count; ++i) {
            const Entry_& entry = leaf.entries[i];
            if (entry.newlines != 0) {
                const std::uint64_t* feeds = bufferNewlines_(entry.source).data() + entry.firstNewline;
                for (std::uint32_t k = 0; k < entry.newlines; ++k) {
                    const std::uint64_t at = base + (feeds[k] - entry.start);
                    visit(static_cast<std::int64_t>(at - lineStart));
                    lineStart = at + 1;
                }
            }
            base += entry.length;
        }
    }
    visit(static_cast<std::int64_t>(totalLength_ - lineStart));
}
