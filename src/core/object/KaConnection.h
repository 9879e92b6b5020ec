#pragma once

#include "core/object/ConnectionType.h"
#include "core/object/ISlotBase.h"
#include "core/object/KaObjectLife.h"
#include "core/types/KaVector.h"

#include <cstdint>
#include <memory>

// One stored connection: the slot (shared with emissions in progress and queued calls),
// its connection type, and the serial of the receiver it was made for (0 when it had
// none or the receiver was not live), so that a later object at the same address is
// never taken for the receiver, and the receiver's liveness cell.
struct KaConnection {
    std::shared_ptr<ISlotBase> slot;
    ConnectionType type = ConnectionType::Automatic;
    std::uint64_t receiverSerial = 0;
    // The receiver's liveness cell, read by direct emission without a lock (null with serial 0).
    KaObjectLife* receiverLife = nullptr;
    // The slot's receiverRaw(), fixed for the slot's life, kept here so that emission
    // need not ask the slot.
    const void* receiver = nullptr;
};

// Connections of one signal, in the order they were made.
using KaConnectionList = KaVector<KaConnection>;

// A published connection list is never changed: connecting and disconnecting replace it
// with a changed copy, so an emission's snapshot is the list itself, taken by reference count.
using KaSharedConnectionList = std::shared_ptr<const KaConnectionList>;
