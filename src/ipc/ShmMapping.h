#pragma once

#include "ipc/ShmMappingT.h"
#include "ipc/ShmQueueLayout.h"
#include "ipc/ShmSignalLayout.h"

namespace ka::ipc {

// Mapping of a signal object.
using ShmMapping = ShmMappingT<ShmSignalLayout>;

// Mapping of a queue object of SlotCount messages.
template <std::size_t SlotCount>
using ShmQueueMapping = ShmMappingT<ShmQueueLayout<kShmPayloadCapacity, SlotCount>>;

} // namespace ka::ipc
