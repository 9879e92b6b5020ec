/*
 * Stamps a value's sequence with this process's pid and start time, and later judges from such a
 * stamp whether the publisher has ended.
 */
#include "ipc/SignalPublisherRecord.h"

#include "ipc/OwnPid.h"
#include "ipc/ProcessStartTime.h"

namespace ka::ipc::detail {

ShmSignalPublisher SignalPublisherRecord::ofThisProcess(std::uint64_t sequence) {
    ShmSignalPublisher record{};
    record.sequence = sequence;
    record.startTicks = ProcessStartTime::ofThisProcess();
    record.pid = OwnPid::get();
    return record;
}

bool SignalPublisherRecord::publisherGone(const ShmSignalPublisher& record, std::uint64_t sequence) {
    // A record of sequence 7 beside a value of sequence 8 tells nothing about who published 8.
    if (record.pid == 0 || record.sequence != sequence)
        return false;
    return ProcessStartTime::ended(record.pid, record.startTicks);
}

} // namespace ka::ipc::detail
