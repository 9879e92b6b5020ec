#pragma once

#include "gui/text/KaTextCharFormat.h"

#include <cstdint>

// One formatted range of a block's text, in bytes from the block start: what
// highlighters report and painters read.
struct KaTextLayoutFormatRange {
    std::int32_t start = 0;
    std::int32_t length = 0;
    KaTextCharFormat format;
};
