#pragma once

// Text placement flags, combined in a KaFlagSet. Left and top placement is the
// absence of the horizontal and vertical flags.
enum class DrawTextFormat : int {
    HCenter = 1,
    Right = 2,
    VCenter = 4,
    Bottom = 8,
    WordBreak = 16,
    SingleLine = 32,
};
