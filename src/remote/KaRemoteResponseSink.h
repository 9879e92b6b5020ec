#pragma once

#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcAnswerTakeBack.h"
#include "ipc/RpcAnswerWaiter.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmObjectAbsent.h"
#include "ipc/ShmObjectFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// A response queue that a remote object answers into, with the identity of the shared
// object it was opened on.
struct KaRemoteResponseSinkBase {
    // The inode of the queue's shared object while it exists, else nothing.
    static std::optional<ino_t> linkedInode(const ka::ipc::Registry& registry, const KaString& queueName);
    // The status of the mapped object, read on a descriptor of what the name holds when it
    // is that object; nothing when the name holds another object or none.
    static std::optional<struct stat> mappedStatus(const KaString& shmName, const ka::ipc::detail::ShmObjectFile& file);
    // The account a process runs under (the owner of its /proc entry), or nothing when it
    // cannot be told.
    static std::optional<uid_t> processOwner(std::uint32_t pid);
    // Why an answer to the caller was not written.
    enum class Unanswered {
        NoQueue,      // the caller has none under its name
        Refused,      // opening it failed (the refusal's text says why)
        Linked,       // the name holds a link to another object
        OtherAccount, // it belongs to neither root nor the caller's account
    };
    // Says once per queue and reason, in the log, why an answer to the caller was not
    // written; what was said of a caller is forgotten once it ended. Any account may name
    // any live process as a request's caller, so the lines go at LogRate's pace: the first
    // of each reason in a minute, the rest counted.
    static void noteUnanswered(const KaString& shmName, Unanswered why, std::uint32_t callerPid,
                               const char* refusal = nullptr);

    // An answer goes only into a queue the caller's own account or root made: whoever can
    // write the queue can answer for the server, so a queue of another account (one an
    // attacker put under the caller's name) must not carry the server's word, nor may
    // the server make one itself (root's would be open to every account).
    // A link there may be another process's queue, or another object of root's: no answer
    // goes into an object with other names (ka::ipc::detail::ShmEntry::hasOtherNames).
    bool takesAnswersOf(std::uint32_t callerPid) const {
        if (!owner || linked)
            return false;
        if (*owner == 0)
            return true;
        const std::optional<uid_t> caller = processOwner(callerPid);
        return caller && *caller == *owner;
    }

    // The queue's name (the layer's) and the object mapped, which the name holds until
    // the caller unlinks it or another is made there; the key of the registry row opening
    // the queue wrote (ka::ipc::detail::RegistrationLedger).
    KaString shmName;
    ka::ipc::detail::ShmObjectFile file;
    std::uint64_t rowKey = 0;
    ino_t inode = 0;
    std::optional<uid_t> owner;
    bool linked = false;
};

template <std::size_t Cap>
struct KaRemoteResponseSink : KaRemoteResponseSinkBase {
    using Mapping = ka::ipc::ShmQueueMapping<Cap>;
    using Layout = ka::ipc::ShmQueueLayout<ka::ipc::kShmPayloadCapacity, Cap>;

    // A caller's answer queue as the caller makes it: empty, tagged with its pid.
    static ka::ipc::detail::RpcAnswerTakeBack::Layout layoutFor(std::uint32_t callerPid) {
        const ka::ipc::detail::ShmSegment::Prepare prepare =
            Mapping::preparer_(ka::ipc::detail::RpcResponseQueues::responseTypeId());
        return {sizeof(Layout), Mapping::identity_(), [prepare, callerPid](void* mapped, bool created) {
                    prepare(mapped, created);
                    static_cast<Layout*>(mapped)->reserved = callerPid;
                }};
    }

    // For a root server: when another account holds the answer queue's name of a caller
    // that runs now and began at callerStart (the request's stamp) and waits for answers
    // in the domain (ka::ipc::detail::RpcAnswerWaiter), the caller's own queue is made there
    // (ka::ipc::detail::RpcAnswerTakeBack). True when it was.
    static bool takeBackIfHeld(const ka::ipc::Registry& registry, const KaString& queueName, std::uint32_t callerPid,
                               std::uint64_t callerStart) {
        using ka::ipc::detail::RpcAnswerTakeBack;
        if (!ka::ipc::detail::ShmAccess::servesEveryAccount() || callerPid == static_cast<std::uint32_t>(::getpid()))
            return false;
        const KaString shmName = ka::ipc::detail::make_shm_name(registry.domain(), registry.object(), queueName);
        // Most answers meet the caller's own queue: two status calls; the caller's ids and
        // mappings are read only for a name held.
        const std::optional<uid_t> account = processOwner(callerPid);
        if (!account || !RpcAnswerTakeBack::heldAgainst(shmName, *account))
            return false;
        const std::optional<RpcAnswerTakeBack::Caller> caller = RpcAnswerTakeBack::liveCaller(callerPid, callerStart);
        if (!caller || !RpcAnswerTakeBack::heldAgainst(shmName, caller->uid) ||
            !ka::ipc::detail::RpcAnswerWaiter::waitsIn(callerPid, registry.domain()))
            return false;
        return RpcAnswerTakeBack::remake(shmName, layoutFor(callerPid), *caller, registry.object());
    }

    // Opens the caller's queue, which only the caller makes: throws
    // ka::ipc::detail::ShmObjectAbsent when the name holds none, and what opening a
    // caller's object throws (ShmAccess, role Peer) for one this server may not use.
    KaRemoteResponseSink(const ka::ipc::Registry& registry, const KaString& queueName)
        : queue(registry, queueName, ka::ipc::ExistingOnly{true}) {
        shmName = queue.shmName();
        file = queue.mappedFile();
        rowKey = ka::ipc::detail::RegistryTable::rowKey(registry.domain(), registry.object(), queueName);
        inode = linkedInode(registry, queueName).value_or(0);
        if (const auto status = mappedStatus(queue.shmName(), queue.mappedFile())) {
            owner = status->st_uid;
            linked = ka::ipc::detail::ShmEntry::hasOtherNames(*status);
        }
    }

    ka::ipc::RingQueue<Cap, std::uint64_t, bool, KaString, bool> queue;
};
