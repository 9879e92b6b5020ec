#pragma once

namespace ka::ipc {

// What a signal subscription's first delivery does with the value the signal already held
// when it subscribed (values published afterwards are always delivered).
enum class HeldValueRule {
    // The current value, once, whoever published it.
    Deliver,
    // Nothing when the process that published it has ended (or its pid now names a later
    // process): for a subscriber to whom a dead publisher's value is no one's state. A
    // value of a peer that writes no publisher record is delivered.
    SkipEndedPublisher,
};

} // namespace ka::ipc
