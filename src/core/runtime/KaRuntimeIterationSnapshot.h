#pragma once

#include <array>
#include <cstdint>

// The state of one loop after an iteration, handed to telemetry and profiler sessions.
struct KaRuntimeIterationSnapshot {
    std::int64_t lastBusyUs = 0;
    std::int64_t lastIterationUs = 0;
    double lifetimeLoadPercent = 0.0;
    double lastSecondLoadPercent = 0.0;
    std::int32_t normalObjectEvents = 0;
    std::int32_t highObjectEvents = 0;
    std::int32_t timers = 0;
    std::int32_t normalFibers = 0;
    std::int32_t reserveFibers = 0;
    std::int32_t idleFibers = 0;
    std::int32_t runningFibers = 0;
    std::int32_t parkedFibers = 0;
    std::array<std::int32_t, 4> laneDepth{};
    std::array<std::int32_t, 4> highWater{};
    std::uint64_t rejected = 0;
    std::uint64_t completed = 0;
    std::uint64_t reused = 0;
};
