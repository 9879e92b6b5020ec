#pragma once

#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>

// A response queue that a remote object answers into, with the identity of the shared
// object it was opened on.
struct KaRemoteResponseSinkBase {
    // The inode of the queue's shared object while it exists, else nothing.
    static std::optional<ino_t> linkedInode(const ka::ipc::Registry& registry, const KaString& queueName);
};

template <std::size_t Cap>
struct KaRemoteResponseSink : KaRemoteResponseSinkBase {
    // Opens (or creates) the caller's queue, which is the caller's own: a server run by
    // root answers callers of every account. One made here is stamped with the caller's
    // pid, as the caller stamps its own, so that it is purged once the caller is gone.
    KaRemoteResponseSink(const ka::ipc::Registry& registry, const KaString& queueName, std::uint32_t callerPid)
        : queue(registry, queueName, ka::ipc::detail::ShmRole::Peer) {
        if (queue.headerTag() == 0)
            queue.setHeaderTag(callerPid);
        inode = linkedInode(registry, queueName).value_or(0);
    }

    ka::ipc::RingQueue<Cap, std::uint64_t, bool, KaString, bool> queue;
    ino_t inode = 0;
};
