#pragma once

#include "ipc/ShmObjectHeader.h"

namespace ka::ipc {

// One inter-process signal: the latest published payload and its sequence.
struct ShmSignalLayout {
    static constexpr std::uint32_t kMagic = 0x53494731; // "SIG1"
    static constexpr std::uint32_t kVersion = 2;

    ShmObjectHeader header;
    std::uint64_t sequence; // 1 at creation, +1 per publish
    std::uint32_t size;     // 0 until the first publish
    unsigned char payload[kShmPayloadCapacity];
    unsigned char reserved[68];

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
static_assert(sizeof(ShmSignalLayout) == 4280);

} // namespace ka::ipc
