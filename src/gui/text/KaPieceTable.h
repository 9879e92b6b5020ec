#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"

#include <cstdint>
#include <vector>

// The text buffer of the editors: one UTF-8 text held as pieces that point into two
// byte buffers, the text given to setText and an append-only add buffer. Bytes never
// move; edits cut, add and drop pieces.
//
// The pieces sit in a balanced tree (a treap) whose nodes also sum their subtree's
// length and line feeds, and each buffer keeps the offsets of its own line feeds. So
// position lookups, edits and every line query cost O(log n) whatever the text size,
// and the answers are the same whether the table was started with setText or not.
// Positions and lengths are bytes; a line ends at a line feed (a carriage return is an
// ordinary byte); n line feeds make n + 1 lines.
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

    std::uint64_t length() const { return total_(); }
    std::uint64_t newlineCount() const;
    std::uint64_t pieceCount() const { return liveNodes_; }
    // The pieces in text order (for inspection; builds a list).
    KaList<Piece> pieces() const;

private:
    static constexpr std::int32_t kNone = -1;

    struct Node_ {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::uint64_t sumLength = 0;
        std::uint64_t sumNewlines = 0;
        std::uint64_t firstNewline = 0; // index of the piece's first line feed in its buffer's list
        std::uint32_t newlines = 0;
        std::uint32_t priority = 0;
        std::int32_t left = kNone;
        std::int32_t right = kNone;
        std::uint8_t source = 0;
    };

    struct Split_ {
        std::int32_t left = kNone;
        std::int32_t right = kNone;
    };

    const char* bufferData_(std::uint8_t source) const;
    std::uint64_t bufferSize_(std::uint8_t source) const;
    const std::vector<std::uint64_t>& bufferNewlines_(std::uint8_t source) const;
    // Line feeds of the piece's buffer in [start, start + count) relative to the piece's own list.
    std::uint64_t newlinesBefore_(const Node_& node, std::uint64_t offsetInPiece) const;

    std::int32_t newNode_(std::uint8_t source, std::uint64_t start, std::uint64_t length, std::uint64_t firstNewline,
                          std::uint32_t newlines);
    void freeTree_(std::int32_t node);
    void update_(std::int32_t node);
    std::uint64_t total_() const { return root_ == kNone ? 0 : nodes_[root_].sumLength; }
    Split_ split_(std::int32_t node, std::uint64_t position);
    std::int32_t merge_(std::int32_t left, std::int32_t right);
    bool tryExtendAddPiece_(std::uint64_t position, std::uint64_t addedLength, std::uint64_t addedNewlines);
    void appendBytes_(KaString& out, std::int32_t node, std::uint64_t nodeStart, std::uint64_t from,
                      std::uint64_t to) const;
    void collectPieces_(std::int32_t node, KaList<Piece>& out) const;
    std::uint32_t nextPriority_();

    KaString initialText_;
    KaString addBuffer_;
    std::vector<std::uint64_t> initialNewlines_;
    std::vector<std::uint64_t> addNewlines_;
    std::vector<Node_> nodes_;
    std::vector<std::int32_t> freeNodes_;
    std::int32_t root_ = kNone;
    std::uint64_t liveNodes_ = 0;
    std::uint32_t seed_ = 0x9e3779b9u;
};
