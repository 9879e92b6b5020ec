#pragma once

#include "core/types/KaString.h"
#include "gui/text/KaPieceTableBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

// The text of a piece table at one moment, as its piece list and the two buffers the
// pieces point into (shared with the table, never copied). Taking one costs a copy of
// the piece list, not of the text; the table can be put back to it with restore().
class KaPieceTableSnapshot {
public:
    // One piece: bytes [start, start + length) of buffer source (0 the setText buffer,
    // 1 the add buffer), whose line feeds are entries firstNewline .. + newlines of that
    // buffer's list. Plain fields without initialisers: tree leaves hold arrays of them.
    struct Span {
        std::uint64_t start;
        std::uint64_t length;
        std::uint64_t firstNewline;
        std::uint32_t newlines;
        std::uint8_t source;
    };

    KaPieceTableSnapshot() = default;

    std::uint64_t length() const { return length_; }
    std::uint64_t pieceCount() const { return spans_.size(); }
    KaString toPlainText() const;
    // True when both hold the same bytes (pieces compared first, bytes only when they differ).
    bool sameTextAs(const KaPieceTableSnapshot& other) const;

private:
    friend class KaPieceTable;

    std::shared_ptr<const KaPieceTableBuffer> initial_;
    // Not const: a table restored from the snapshot appends to it again.
    std::shared_ptr<KaPieceTableBuffer> added_;
    std::vector<Span> spans_;
    std::uint64_t length_ = 0;
};
