#pragma once

// Priority lane of posted work. Lane 0 is served first whenever it has work;
// lanes 1, 2 and 3 share the remaining turns 8:4:1. Any other value (negative ones
// included) is treated as lane 3 wherever a lane picks a queue.
enum class KaFiberLane : int {
    Urgent = 0,      // fiber wake-ups, descriptor readiness, worker quit requests
    Interactive = 1, // the GUI platform's window and input handlers
    Normal = 2,      // plain posts, worker-thread tasks, timer timeouts
    Slow = 3,        // slow-runtime work
};

// The queue index 0..3 a lane value selects.
constexpr int kaFiberLaneIndex(KaFiberLane lane) {
    const int value = static_cast<int>(lane);
    return (value >= 0 && value <= 2) ? value : 3;
}
