#pragma once

#include <cstdint>

// How an emission reaches one connected slot. Values outside the four behave as Automatic.
enum class ConnectionType : std::int32_t {
    // Direct when the receiver has no thread or shares the sender's thread, queued otherwise.
    Automatic = 0,
    // Always on the emitting thread, whatever thread the receiver lives on.
    Direct = 1,
    // Posted to the receiver's thread (lane 2), also when that is the emitting thread.
    Queued = 2,
    // Posted to the receiver's thread while the emitter waits; inline when no other running thread is involved.
    Blocking = 3,
};
