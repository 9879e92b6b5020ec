#pragma once

#include "ipc/ShmSignalPublisher.h"

#include <cstdint>

namespace ka::ipc::detail {

// Ties a signal's value to the process that published it, so that a reader can tell a
// value left behind by a process that is gone from one its living publisher holds.
class SignalPublisherRecord {
public:
    // The record of a value this process publishes at the given sequence.
    static ShmSignalPublisher ofThisProcess(std::uint64_t sequence);

    // True when the record belongs to the value at this sequence and its publisher is
    // gone: no process has its pid any more, or the pid now names a process that began
    // at another time. A value without a record of its own (never published, or
    // published by a peer that writes none) is not known to be left behind: false.
    static bool publisherGone(const ShmSignalPublisher& record, std::uint64_t sequence);
};

} // namespace ka::ipc::detail
