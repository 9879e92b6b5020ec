#pragma once

#include "ipc/ShmObjectHeader.h"

#include <cstddef>

namespace ka::ipc {

// One message slot of a queue object.
template <std::size_t PayloadCapacity>
struct ShmQueueSlot {
    std::uint64_t sequence; // sequence number of the message held, 0 at creation
    std::uint32_t size;
    unsigned char payload[PayloadCapacity];
    unsigned char reserved[4];
};

// A ring of SlotCount messages; message s lives in slot s mod SlotCount. The capacity is
// not recorded in the object: every user of one name must agree on it.
template <std::size_t PayloadCapacity, std::size_t SlotCount>
struct ShmQueueLayout {
    static constexpr std::uint32_t kMagic = 0x51554531; // "QUE1"
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::size_t kSlotCount = SlotCount;

    ShmObjectHeader header;
    std::uint64_t writeSequence; // last message written
    std::uint64_t readSequence;  // last message consumed
    std::uint64_t reserved;
    ShmQueueSlot<PayloadCapacity> slots[SlotCount];
    unsigned char tail[64];

    // Every counter and slot of a zeroed queue already reads 0.
    static void initialiseBody(ShmQueueLayout&) {}
};

namespace detail {
using ShmQueueLayoutOfTen = ShmQueueLayout<kShmPayloadCapacity, 10>;
} // namespace detail

static_assert(sizeof(ShmQueueSlot<kShmPayloadCapacity>) == 4112);
static_assert(offsetof(ShmQueueSlot<kShmPayloadCapacity>, size) == 8);
static_assert(offsetof(ShmQueueSlot<kShmPayloadCapacity>, payload) == 12);
static_assert(offsetof(ShmQueueSlot<kShmPayloadCapacity>, reserved) == 4108);
static_assert(offsetof(detail::ShmQueueLayoutOfTen, writeSequence) == 104);
static_assert(offsetof(detail::ShmQueueLayoutOfTen, readSequence) == 112);
static_assert(offsetof(detail::ShmQueueLayoutOfTen, reserved) == 120);
static_assert(offsetof(detail::ShmQueueLayoutOfTen, slots) == 128);
static_assert(sizeof(ShmQueueLayout<kShmPayloadCapacity, 10>) == 41312);
static_assert(sizeof(ShmQueueLayout<kShmPayloadCapacity, 25>) == 102992);
static_assert(sizeof(ShmQueueLayout<kShmPayloadCapacity, 50>) == 205792);
static_assert(sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>) == 411392);
static_assert(sizeof(ShmQueueLayout<kShmPayloadCapacity, 200>) == 822592);
static_assert(sizeof(ShmQueueLayout<kShmPayloadCapacity, 500>) == 2056192);

} // namespace ka::ipc
