#pragma once

#include <cstddef>
#include <cstdint>

namespace ka::ipc {

// Who published a signal's value: written beside the value, under the object's lock, by
// every publish of this layer. It belongs to the value only while its sequence is the
// object's: a peer that publishes without writing it leaves a record of an older value,
// and such a value counts as one of an unknown publisher.
struct ShmSignalPublisher {
    std::uint64_t sequence;   // the object's sequence after that publish
    std::uint64_t startTicks; // the publisher's start time (ProcessStartTime), 0 unknown
    std::uint32_t pid;        // 0: no record
    std::uint32_t reserved;
};

static_assert(offsetof(ShmSignalPublisher, startTicks) == 8);
static_assert(offsetof(ShmSignalPublisher, pid) == 16);
static_assert(sizeof(ShmSignalPublisher) == 24);

} // namespace ka::ipc
