#pragma once

#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// The per-process dispatch table "/ka_ipc_dispatch_tbl_v1_" + pid. A non-zero slot
// means "a wake-up runs this process's dispatch"; the value is never called.
struct DispatchTableLayout {
    static constexpr std::uint32_t kMagic = 0x44535031; // "DSP1"
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::size_t kSlots = 64;

    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t slots[kSlots];
};

static_assert(offsetof(DispatchTableLayout, slots) == 8);
static_assert(sizeof(DispatchTableLayout) == 520);

} // namespace ka::ipc::detail
