#pragma once

#include <cstdint>

// X protocol errors, reported by Xlib's error handler while it holds a display
// lock. The handler may take no lock and call no Xlib function, so it only records
// the error here (lock-free; errors beyond the capacity are counted, not kept);
// the event pump writes the records to the log afterwards.
class KaX11ErrorLog {
public:
    KaX11ErrorLog() = delete;

    static constexpr int kCapacity = 64;

    // Async-safe with respect to the display lock: atomics only.
    static void record(int code, int request, int minor, std::uint64_t resource);
    // Logs and forgets what was recorded. Any thread.
    static void flush();
};
