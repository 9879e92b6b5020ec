#include "ipc/SignalPublisherRecord.h"

#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryUtil.h"

#include <unistd.h>

namespace ka::ipc::detail {

ShmSignalPublisher SignalPublisherRecord::ofThisProcess(std::uint64_t sequence) {
    ShmSignalPublisher record{};
    record.sequence = sequence;
    record.startTicks = ProcessStartTime::ofThisProcess();
    record.pid = static_cast<std::uint32_t>(getpid());
    return record;
}

bool SignalPublisherRecord::publisherGone(const ShmSignalPublisher& record, std::uint64_t sequence) {
    if (record.pid == 0 || record.sequence != sequence)
        return false;
    if (pidStateBestEffort_(record.pid) == 1)
        return true;
    if (record.startTicks == 0)
        return false;
    const std::uint64_t startTicks = ProcessStartTime::of(record.pid);
    // An unreadable start time: the process may have ended since the first look.
    if (startTicks == 0)
        return pidStateBestEffort_(record.pid) == 1;
    return startTicks != record.startTicks;
}

} // namespace ka::ipc::detail
