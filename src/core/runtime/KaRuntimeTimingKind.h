#pragma once

// Kind of timed runtime work; the label each caller passes is noted beside it.
enum class KaRuntimeTimingKind : int {
    PlatformPump = 0, // "platform_pump": the GUI loop's platform pass
    PostedEvent = 1,  // "posted_event": a posted task
    ObjectEvent = 2,  // "object_event": a posted object event
    Timer = 3,        // "timer": a loop timer callback
    FiberResume = 4,  // "fiber_resume": a resumed fiber's dispatch
    None = 5,         // no scope runs (published current scope only)
};
