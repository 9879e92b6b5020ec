#pragma once

#include "core/runtime/KaFiberLane.h"
#include "core/runtime/KaRuntimeTimingKind.h"

#include <cstdint>

// One entry of a profiler session's record ring.
struct KaRuntimeTimingRecord {
    KaRuntimeTimingKind kind = KaRuntimeTimingKind::None;
    const char* label = "";
    std::int64_t durationUs = 0;
    std::uint64_t threadHash = 0;
    KaFiberLane lane = KaFiberLane::Normal;
};
