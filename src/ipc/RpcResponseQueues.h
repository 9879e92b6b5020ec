#pragma once

#include "core/types/KaString.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// Housekeeping of RPC response queues in /dev/shm. Each is named after its consumer's
// pid and is about 400 KB, so a process must not leave its own behind: it unlinks them
// at a normal exit, and the queues of processes that died without exiting are removed
// by the next process that starts calling, or when their registry rows go stale. A
// response queue is recognised by its header (queue magic and the response element's
// type id); it is removed only when the pid in its name, the pid its consumer stamps into
// the header's spare bytes and a process that is gone agree.
class RpcResponseQueues {
public:
    // How long one purge of /dev/shm may take at most: it looks at every entry it
    // reaches in that time, wherever dead-pid objects stand in the listing.
    static constexpr std::chrono::milliseconds kPurgeBudget{250};

    // Remembers a response queue that this process consumes, for the exit clean-up
    // (installed on first use).
    static void noteOwn(const KaString& shmName);

    // The exit clean-up: unlinks every response queue noted by this process. Never throws.
    static void unlinkOwn() noexcept;

    // Unlinks the dead response queues named by the domain's registry rows, then the
    // dispatch tables of processes that are gone, within the time budget. Returns how
    // many objects went.
    static std::size_t purgeDead(const KaString& domain, std::chrono::milliseconds budget = kPurgeBudget) noexcept;

    // purgeDead once per domain and process (the first call made in the domain).
    static void purgeDeadOnce(const KaString& domain) noexcept;

    // The pid at the end of a response queue's name ("__rpc_ret__|<capacity>|<procedure>|
    // <pid>"), or 0 when the name is not one.
    static std::uint32_t responseQueuePid(const KaString& queueName);

    // Unlinks the queue that a registry row names when it is a dead response queue: the
    // row's texts give its shared-memory name, and the pid in its name, the pid stamped in
    // its header (a word any peer can write) and a dead process must all agree. True when
    // it went.
    static bool purgeIfDead(const KaString& domain, const KaString& object, const KaString& queueName,
                            const KaString& shmName) noexcept;

    // True when the object is a response queue of this user (of any account, for root)
    // stamped with namePid, and namePid names no process.
    static bool isDeadResponseQueue(const KaString& shmName, std::uint32_t namePid);

    static std::uint64_t responseTypeId();
};

} // namespace ka::ipc::detail
