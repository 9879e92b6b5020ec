#pragma once

#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/ShmObjectAbsent.h"
#include "ipc/ShmObjectFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>

// A response queue that a remote object answers into, with the identity of the shared
// object it was opened on.
struct KaRemoteResponseSinkBase {
    // The inode of the queue's shared object while it exists, else nothing.
    static std::optional<ino_t> linkedInode(const ka::ipc::Registry& registry, const KaString& queueName);
    // The owner of the mapped object, read on a descriptor of what the name holds when it
    // is that object; nothing when the name holds another object or none.
    static std::optional<uid_t> mappedOwner(const KaString& shmName, const ka::ipc::detail::ShmObjectFile& file);
    // The account a process runs under (the owner of its /proc entry), or nothing when it
    // cannot be told.
    static std::optional<uid_t> processOwner(std::uint32_t pid);
    // Says once per queue and reason, in the log, why an answer was not written.
    static void noteUnanswered(const KaString& shmName, const char* why);

    // An answer goes only into a queue the caller's own account or root made: whoever can
    // write the queue can answer for the server, so a queue of another account (one an
    // attacker put under the caller's name) must not carry the server's word, nor may
    // the server make one itself (root's would be open to every account).
    bool takesAnswersOf(std::uint32_t callerPid) const {
        if (!owner)
            return false;
        if (*owner == 0)
            return true;
        const std::optional<uid_t> caller = processOwner(callerPid);
        return caller && *caller == *owner;
    }

    ino_t inode = 0;
    std::optional<uid_t> owner;
};

template <std::size_t Cap>
struct KaRemoteResponseSink : KaRemoteResponseSinkBase {
    // Opens the caller's queue, which only the caller makes: throws
    // ka::ipc::detail::ShmObjectAbsent when the name holds none, and what opening a
    // caller's object throws (ShmAccess, role Peer) for one this server may not use.
    KaRemoteResponseSink(const ka::ipc::Registry& registry, const KaString& queueName)
        : queue(registry, queueName, ka::ipc::ExistingOnly{}) {
        inode = linkedInode(registry, queueName).value_or(0);
        owner = mappedOwner(queue.shmName(), queue.mappedFile());
    }

    ka::ipc::RingQueue<Cap, std::uint64_t, bool, KaString, bool> queue;
};
