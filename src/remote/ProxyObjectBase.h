#pragma once

#include "core/types/KaString.h"

#include <cstdint>

namespace ka::ipc {

// The head of every typed proxy: which remote object it talks to and the tag its
// procedure clients put into every request. No virtual operations.
struct ProxyObjectBase {
    KaString domain;
    KaString objectPath;
    KaString callerTag;

    // The process serving the object, 0 when none lives. A process that publishes the
    // object's live configuration wins over one that only serves a procedure queue,
    // which wins over any other living row owner; this process and dead ones never count.
    std::uint32_t remotePid_() const;
};

// remotePid_ of the object at objectPath in domain, read from the registry without
// building a proxy (building one registers its queues, which is itself a registry change).
std::uint32_t remoteObjectPid(const KaString& domain, const KaString& objectPath);

} // namespace ka::ipc
