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

} // namespace ka::ipc
