#pragma once

#include "core/types/KaString.h"

#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// Housekeeping of RPC response queues in /dev/shm. Each is named after its consumer's
// pid and is about 400 KB, so a process must not leave its own behind: it unlinks them
// at a normal exit, and the queues of processes that died without exiting are removed
// by the next process that starts calling. A response queue is recognised by its
// header (queue magic and the response element's type id) and its owner by the pid its
// consumer stamps into the header's spare bytes.
class RpcResponseQueues {
public:
    // How many /dev/shm entries one purge looks at, at most.
    static constexpr std::size_t kScanLimit = 8192;

    // Remembers a response queue that this process consumes, for the exit clean-up
    // (installed on first use).
    static void noteOwn(const KaString& shmName);

    // The exit clean-up: unlinks every response queue noted by this process. Never throws.
    static void unlinkOwn() noexcept;

    // Unlinks the response queues whose stamped consumer is gone. Objects of other users,
    // of other kinds, or without a stamp are left alone. Returns how many went.
    static std::size_t purgeDead(std::size_t scanLimit = kScanLimit) noexcept;

    // purgeDead once per domain and process (the first call made in the domain).
    static void purgeDeadOnce(const KaString& domain) noexcept;

    // True when the object is a response queue stamped with a pid that names no process.
    static bool isDeadResponseQueue(const KaString& shmName);

    static std::uint64_t responseTypeId();
};

} // namespace ka::ipc::detail
