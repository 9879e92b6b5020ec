#pragma once

#include "core/types/KaColor.h"

#include <array>
#include <cstdint>

// The block-level format record: carried with a block and copied, read by nothing yet.
struct KaTextBlockFormat {
    std::int32_t kind = 0;
    std::array<std::int32_t, 8> values{};
    KaColor background{255, 255, 255};
    bool firstFlag = false;
    bool secondFlag = false;
    std::uint8_t extra = 0;
};
