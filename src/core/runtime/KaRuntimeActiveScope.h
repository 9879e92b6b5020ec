#pragma once

#include "core/runtime/KaFiberLane.h"
#include "core/runtime/KaRuntimeTimingKind.h"

#include <cstdint>

// One open timing span in one profiler session.
struct KaRuntimeActiveScope {
    KaRuntimeTimingKind kind = KaRuntimeTimingKind::None;
    const char* label = "";
    KaFiberLane lane = KaFiberLane::Normal;
    bool record = false;
    std::uint64_t id = 0;
    std::int64_t accumulatedNs = 0; // time spent running in earlier dispatch intervals
    std::int64_t startedNs = 0;     // start of the current running interval; 0 while paused
};
