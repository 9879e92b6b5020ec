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
    // The inode of the queue's shared object while it exists, else nothing. A caller
    // makes its response queue before it sends anything, so a missing queue means a
    // caller that is gone.
    static std::optional<ino_t> linkedInode(const ka::ipc::Registry& registry, const KaString& queueName);
};

template <std::size_t Cap>
struct KaRemoteResponseSink : KaRemoteResponseSinkBase {
    KaRemoteResponseSink(const ka::ipc::Registry& registry, const KaString& queueName, ino_t openedInode)
        : queue(registry, queueName), inode(openedInode) {}

    ka::ipc::RingQueue<Cap, std::uint64_t, bool, KaString, bool> queue;
    ino_t inode;
};
