#pragma once

// What the IPC benchmarks leave in /dev/shm. Only at the end of a run: a process keeps its
// tables mapped, and every peer must meet the same tables. The names are the layer's, under
// this process's KA_IPC_SHM_PREFIX as the layer made them.

#include "core/types/KaString.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/RegistryTable.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"

#include <cstdint>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/types.h>

namespace ka::bench {

// One object of the layer, by the name the layer computes.
inline void unlinkLayerObject(const KaString& name) {
    shm_unlink(ka::ipc::detail::ShmNamePrefix::systemName(name).c_str());
}

// The wake-up dispatch table a process with a loop creates under its pid.
inline void unlinkPollerTable(pid_t pid) {
    unlinkLayerObject(ka::ipc::detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(pid)));
}

// The segment of one named signal or queue of an object of the domain.
inline void unlinkObjectSegment(const KaString& domain, const KaString& object, const KaString& name) {
    unlinkLayerObject(ka::ipc::detail::make_shm_name(domain, object, name));
}

inline void unlinkObjectSegments(const KaString& domain, const KaString& object,
                                 std::initializer_list<const char*> names) {
    for (const char* name : names)
        unlinkObjectSegment(domain, object, name);
}

// The domain's own tables, whatever objects it held.
inline void unlinkDomainTables(const KaString& domain) {
    unlinkObjectSegment(domain, "__ka_ipc__", "__registryChanged__");
    unlinkLayerObject(ka::ipc::detail::RegistryTable::tableName(domain));
    unlinkLayerObject(ka::ipc::detail::SubscribersRegistryTable::tableName(domain));
}

} // namespace ka::bench
