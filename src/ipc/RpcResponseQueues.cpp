/*
 * Removes response queues from shared memory by two paths. Names noted by this process are
 * unlinked by an exit handler. For dead processes, a purge copies candidate rows out of the
 * domain's registry under its lock, then checks each candidate's name, file and header before
 * unlinking it. The noted names and the set of domains already purged share one mutex, which is
 * not held while a purge runs.
 */
#include "ipc/RpcResponseQueues.h"

#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmObjectHeader.h"
#include "ipc/ShmQueueLayout.h"
#include "ipc/TypeId.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::detail {

namespace {

using QueueOfTen = ShmQueueLayout<kShmPayloadCapacity, 10>;
// Taken from the ten-slot layout but used for queues of every capacity, so the offset must not
// depend on the slot count.
constexpr std::size_t kTagOffset = offsetof(QueueOfTen, reserved);

struct OwnQueues {
    std::mutex mutex;
    std::set<KaString> names;
    std::set<KaString> purgedDomains;
};

// Never destroyed: the exit clean-up runs after static destructors may have run.
OwnQueues& ownQueues() {
    static auto* queues = new OwnQueues;
    return *queues;
}

void exitCleanup() {
    RpcResponseQueues::unlinkOwn();
}

// The sizes of a response queue of each supported capacity.
bool responseQueueSize(off_t size) {
    // The size must match exactly, so a file still being sized, or one of a capacity not listed
    // here, is never taken for a response queue.
    for (const std::size_t slots : {10, 25, 50, 100, 200, 500}) {
        if (static_cast<std::size_t>(size) == 128 + slots * sizeof(ShmQueueSlot<kShmPayloadCapacity>) + 64)
            return true;
    }
    return false;
}

} // namespace

std::uint64_t RpcResponseQueues::responseTypeId() {
    // Must name the same element types the response queues are created with, or
    // isDeadResponseQueue matches none of them.
    return type_id<std::uint64_t, bool, KaString, bool>();
}

void RpcResponseQueues::noteOwn(const KaString& shmName) {
    static std::once_flag installed;
    // Exit handlers do not run after a fatal signal or _exit; queues left that way wait for
    // another process's purge.
    std::call_once(installed, [] { std::atexit(&exitCleanup); });
    OwnQueues& own = ownQueues();
    std::lock_guard lock(own.mutex);
    own.names.insert(shmName);
}

void RpcResponseQueues::unlinkOwn() noexcept {
    try {
        OwnQueues& own = ownQueues();
        std::lock_guard lock(own.mutex);
        for (const KaString& name : own.names)
            shm_unlink(ShmNamePrefix::systemName(name).c_str());
        own.names.clear();
    } catch (...) {
    }
}

std::uint32_t RpcResponseQueues::responseQueuePid(const KaString& queueName) {
    static constexpr const char* kPrefix = "__rpc_ret__|";
    if (queueName.rfind(kPrefix, 0) != 0)
        return 0;
    const std::size_t bar = queueName.rfind('|');
    // Ten digits are enough for the largest 32-bit pid, 4294967295, and keep the sum below far
    // from overflowing 64 bits. "__rpc_ret__|100|sum|4242" gives 4242; a name ending in "|" gives
    // 0.
    if (bar == KaString::npos || bar + 1 >= queueName.size() || queueName.size() - bar - 1 > 10)
        return 0;
    std::uint64_t pid = 0;
    for (std::size_t i = bar + 1; i < queueName.size(); ++i) {
        const char c = queueName[i];
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits: 4294967296 gives 0 instead of being cut down to another
    // pid.
    return pid <= 0xffffffffULL ? static_cast<std::uint32_t>(pid) : 0;
}

bool RpcResponseQueues::isDeadResponseQueue(const KaString& shmName, std::uint32_t namePid) {
    // 0 is responseQueuePid's answer for other names, and would match a header whose tag is still
    // zero.
    if (namePid == 0)
        return false;
    const int fd = ShmEntry::open(ShmNamePrefix::systemName(shmName), O_RDONLY);
    if (fd < 0)
        return false;
    bool dead = false;
    struct stat info {};
    unsigned char header[128] = {};
    // Root serves the callers of every account, and clears what theirs left too.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ShmAccess::mayRemove(info.st_uid) &&
        responseQueueSize(info.st_size) &&
        pread(fd, header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header))) {
        std::uint32_t magic = 0;
        std::uint64_t typeId = 0;
        std::uint64_t tag = 0;
        // Copied out because the byte buffer is not guaranteed to be aligned for these types.
        std::memcpy(&magic, header + offsetof(ShmObjectHeader, magic), sizeof(magic));
        std::memcpy(&typeId, header + offsetof(ShmObjectHeader, typeId), sizeof(typeId));
        std::memcpy(&tag, header + kTagOffset, sizeof(tag));
        // The process is looked up last, only once the header has matched; any state other than 1
        // keeps the queue.
        dead = magic == QueueOfTen::kMagic && typeId == responseTypeId() && tag == namePid &&
               pidStateBestEffort_(namePid) == 1;
    }
    close(fd);
    return dead;
}

bool RpcResponseQueues::purgeIfDead(const KaString& domain, const KaString& object, const KaString& queueName,
                                    const KaString& shmName) noexcept {
    try {
        const std::uint32_t pid = responseQueuePid(queueName);
        // The shared-memory name is derived again from the row's texts, so a row cannot direct the
        // unlink at an object of another name.
        if (pid == 0 || make_shm_name(domain, object, queueName) != shmName)
            return false;
        return isDeadResponseQueue(shmName, pid) && shm_unlink(ShmNamePrefix::systemName(shmName).c_str()) == 0;
    } catch (...) {
        return false;
    }
}

std::size_t RpcResponseQueues::purgeDead(const KaString& domain, std::chrono::milliseconds budget) noexcept {
    std::size_t removed = 0;
    try {
        struct Candidate {
            KaString object, queueName, shmName;
        };
        std::vector<Candidate> candidates;
        if (const auto mapping = RegistryTable::openOrCreate_(domain)) {
            {
                RegistryTableLayout& table = *mapping->layout();
                RobustMutex::Guard guard(&table.header.mutex);
                // Only texts are copied under the lock; files are opened and unlinked after its
                // release, so other users of the table do not wait for that. Without the lock the
                // list stays empty and only the dispatch tables are purged.
                if (guard.locked()) {
                    const std::uint32_t count = rowsInUse(table);
                    for (std::uint32_t i = 0; i < count; ++i) {
                        const RegistryLayout& row = table.rows[i];
                        KaString signal = fieldText(row.signal, sizeof(row.signal));
                        if (responseQueuePid(signal) != 0)
                            candidates.push_back({fieldText(row.object, sizeof(row.object)), std::move(signal),
                                                  fieldText(row.shmName, sizeof(row.shmName))});
                    }
                }
            }
            // Names read from a damaged table are nobody's.
            if (mapping->damagedAfterUse())
                candidates.clear();
        }
        for (const Candidate& candidate : candidates)
            removed += purgeIfDead(domain, candidate.object, candidate.queueName, candidate.shmName) ? 1 : 0;
        // The budget goes to this step alone. If it throws, the queues already counted are still
        // returned.
        removed += LoopPollerDispatchRegistry::purgeDeadTables(budget);
    } catch (...) {
    }
    return removed;
}

void RpcResponseQueues::purgeDeadOnce(const KaString& domain) noexcept {
    try {
        {
            OwnQueues& own = ownQueues();
            std::lock_guard lock(own.mutex);
            // The domain is marked before its purge starts, so a second thread returns at once
            // without waiting for it, and a purge that fails is not tried again.
            if (!own.purgedDomains.insert(domain).second)
                return;
        }
        purgeDead(domain);
    } catch (...) {
    }
}

} // namespace ka::ipc::detail
