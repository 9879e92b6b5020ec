#pragma once

#include "core/types/KaString.h"

#include <cstdint>
#include <vector>

// One byte buffer of a piece table with the offsets of its line feeds. Bytes already in
// it never change: the text given to setText is never written again and the add buffer
// only grows, so undo snapshots can share a buffer with the live table and with each
// other; each reads only the offsets it was taken with.
struct KaPieceTableBuffer {
    KaString bytes;
    std::vector<std::uint64_t> newlines;
};
