/*
 * Moves a position and its anchor through a document's text by characters, words, lines or blocks.
 * movePosition repeats stepOnce_, feeding each result into the next step until the count is used
 * up or a step stays in place, then clamps the result and lets the anchor follow unless it is to
 * be kept. Character and word steps read the joined plain text, while line and block steps go
 * through the document's block positions.
 */
#include "gui/text/KaTextCursor.h"

#include "gui/text/KaTextDocument.h"
#include "gui/text/KaUtf8Walk.h"

#include <algorithm>
#include <cctype>

namespace {

bool isSpaceByte(char byte) {
    // Bytes at 128 and above are never white space, whatever the locale says.
    const unsigned char value = static_cast<unsigned char>(byte);
    return value < 128 && std::isspace(value) != 0;
}

} // namespace

std::int32_t KaTextCursor::clampPos(std::int32_t position) const {
    if (!document_)
        return 0;
    return std::clamp(position, 0, document_->length());
}

// With KeepAnchor the anchor stays put, so the range between the two becomes the selection.
void KaTextCursor::setPosition(std::int32_t position, MoveMode mode) {
    position_ = clampPos(position);
    if (mode == MoveAnchor)
        anchor_ = position_;
}

// Needs a document, and for character and word moves the full plain text; other moves do not read
// it. Returning from unchanged tells movePosition to stop.
std::int32_t KaTextCursor::stepOnce_(MoveOperation operation, std::int32_t from, std::int32_t length,
                                     const KaString* text) const {
    const KaTextDocument& document = *document_;
    switch (operation) {
    case Start:
        return 0;
    case End:
        return length;
    case PreviousCharacter:
    case NextCharacter: {
        // Whole UTF-8 characters: a step never lands inside one.
        const std::uint64_t size = std::min<std::uint64_t>(text->size(), static_cast<std::uint64_t>(length));
        const auto byteAt = [text](std::uint64_t at) { return (*text)[static_cast<std::size_t>(at)]; };
        const std::uint64_t at = static_cast<std::uint64_t>(std::clamp<std::int64_t>(from, 0, length));
        if (operation == PreviousCharacter)
            return static_cast<std::int32_t>(ka::text::previousCharacterStart(byteAt, std::min(at, size), size));
        if (at >= size)
            return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{from} + 1, length));
        return static_cast<std::int32_t>(ka::text::nextCharacterStart(byteAt, at, size));
    }
    default:
        break;
    }
    if (operation == PreviousWord || operation == NextWord) {
        const std::int32_t size = static_cast<std::int32_t>(std::min<std::size_t>(text->size(), length));
        std::int32_t at = std::clamp(from, 0, size);
        // Spaces are skipped before the word going back and after it going forward, so both
        // directions land on a word's first byte unless the text ends first: in "ab cd ", 6 goes
        // back to 3 and 0 goes forward to 3.
        if (operation == PreviousWord) {
            while (at > 0 && isSpaceByte((*text)[at - 1]))
                --at;
            while (at > 0 && !isSpaceByte((*text)[at - 1]))
                --at;
        } else {
            while (at < size && !isSpaceByte((*text)[at]))
                ++at;
            while (at < size && isSpaceByte((*text)[at]))
                ++at;
        }
        return at;
    }
    const KaTextDocument::BlockPosition here = document.blockPositionFromAbsolute(from);
    const std::int32_t lastBlock = document.blockCount() - 1;
    switch (operation) {
    case Up:
    case Down: {
        const std::int32_t target = operation == Up ? here.block - 1 : here.block + 1;
        if (target < 0 || target > lastBlock)
            return from;
        // The column is cut to the target line and not remembered: going down twice from column 8
        // across a line of length 3 arrives at column 3 at most.
        const std::int32_t column = std::min(here.column, document.block(target).length());
        return document.absolutePosition(target, column);
    }
    case StartOfLine:
    case StartOfBlock:
        return document.absolutePosition(here.block, 0);
    case EndOfLine:
    case EndOfBlock:
        return document.absolutePosition(here.block, document.block(here.block).length());
    case NextBlock:
        return here.block >= lastBlock ? from : document.absolutePosition(here.block + 1, 0);
    case PreviousBlock:
        return here.block <= 0 ? from : document.absolutePosition(here.block - 1, 0);
    default:
        return from;
    }
}

void KaTextCursor::movePosition(MoveOperation operation, MoveMode mode, std::int32_t count) {
    if (!document_)
        return;
    const std::int32_t length = document_->length();
    std::int32_t working = position_;
    if (count >= 1) {
        if (operation == StartOfLine || operation == EndOfLine)
            count = 1;
        // The text is the same for every step of one call: build it once.
        KaString text;
        if (operation == PreviousWord || operation == NextWord || operation == PreviousCharacter ||
            operation == NextCharacter)
            text = document_->toPlainText();
        for (std::int32_t step = 0; step < count; ++step) {
            const std::int32_t next = stepOnce_(operation, working, length, &text);
            // A step that cannot move leaves every later step where it is, too.
            if (next == working)
                break;
            working = next;
        }
    }
    // Also reached for a count below 1: a position left beyond a shortened document comes back in
    // range, and MoveAnchor still drops the selection.
    position_ = std::clamp(working, 0, length);
    if (mode == MoveAnchor)
        anchor_ = position_;
}
