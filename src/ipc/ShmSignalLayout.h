#pragma once

#include "ipc/ShmObjectHeader.h"
#include "ipc/ShmSignalPublisher.h"

namespace ka::ipc {

// One inter-process signal: the latest published payload, its sequence and publisher.
struct ShmSignalLayout {
    static constexpr std::uint32_t kMagic = 0x53494731; // "SIG1"
    static constexpr std::uint32_t kVersion = 2;

    ShmObjectHeader header;
    std::uint64_t sequence; // 1 at creation, +1 per publish
    std::uint32_t size;     // 0 until the first publish
    unsigned char payload[kShmPayloadCapacity];
    // The publisher record lives in space past the payload that peers leave alone, so
    // every offset and the size stay as they know them.
    unsigned char reserved[4];
    ShmSignalPublisher publisher;
    unsigned char reservedTail[40];

    // The fields past the header of a freshly zeroed object.
    static void initialiseBody(ShmSignalLayout& layout) {
        layout.sequence = 1;
        layout.size = 0;
    }
};

static_assert(offsetof(ShmSignalLayout, sequence) == 104);
static_assert(offsetof(ShmSignalLayout, size) == 112);
static_assert(offsetof(ShmSignalLayout, payload) == 116);
static_assert(offsetof(ShmSignalLayout, reserved) == 4212);
static_assert(offsetof(ShmSignalLayout, publisher) == 4216);
static_assert(offsetof(ShmSignalLayout, reservedTail) == 4240);
static_assert(sizeof(ShmSignalLayout) == 4280);

} // namespace ka::ipc
