#pragma once

#include "gui/text/KaTextBlockFormat.h"
#include "gui/text/KaTextCharFormat.h"

#include <cstdint>

class KaTextDocument;

// A light value that addresses a document by absolute position: a position, an anchor
// (the selection is [smaller, larger) of the two) and the formats insertion would use.
class KaTextCursor {
public:
    enum MoveOperation : std::int32_t {
        Start = 1,
        End = 2,
        PreviousCharacter = 3,
        NextCharacter = 4,
        Up = 5,
        Down = 6,
        StartOfLine = 7,
        EndOfLine = 8,
        StartOfBlock = 9,
        EndOfBlock = 10,
        NextBlock = 11,
        PreviousBlock = 12,
        PreviousWord = 13,
        NextWord = 14,
    };

    enum MoveMode : std::int32_t {
        MoveAnchor = 0,
        KeepAnchor = 1,
    };

    explicit KaTextCursor(KaTextDocument* document = nullptr) : document_(document) {}

    // Applies the operation count times (line operations once); steps stop at the
    // document's ends. A count below 1 only clamps the position.
    void movePosition(MoveOperation operation, MoveMode mode = MoveAnchor, std::int32_t count = 1);
    // The position cut to [0, document length]; 0 without a document.
    std::int32_t clampPos(std::int32_t position) const;

    KaTextDocument* document() const { return document_; }
    std::int32_t position() const { return position_; }
    std::int32_t anchor() const { return anchor_; }
    void setPosition(std::int32_t position, MoveMode mode = MoveAnchor);
    std::int32_t selectionStart() const { return position_ < anchor_ ? position_ : anchor_; }
    std::int32_t selectionEnd() const { return position_ < anchor_ ? anchor_ : position_; }
    bool hasSelection() const { return position_ != anchor_; }

    KaTextCharFormat charFormat;
    KaTextBlockFormat blockFormat;

private:
    std::int32_t stepOnce_(MoveOperation operation, std::int32_t from, std::int32_t length, const KaString* text) const;

    KaTextDocument* document_ = nullptr;
    std::int32_t position_ = 0;
    std::int32_t anchor_ = 0;
};
