#pragma once

#include "core/types/KaString.h"

namespace ka::ipc::detail {

// Warnings about damaged shared objects that this process repaired. Each object and
// kind of damage is reported once per process: a peer that keeps damaging an object
// must not flood the log.
class ShmDamageReport {
public:
    static void once(const KaString& objectName, const char* damage);
};

} // namespace ka::ipc::detail
