/*
 * Fixes the byte layout of the applications table that processes share: a header followed by 64
 * rows, each with one domain and up to 16 processes. The asserts pin offsets and sizes, because
 * each process must find the same field at the same place.
 */
#pragma once

#include "ipc/RegistryTableHeader.h"

namespace ka::ipc::detail {

// The processes of one domain.
struct AppLayout {
    static constexpr std::uint32_t kPidSlots = 16;

    std::uint64_t key; // fnv1a64(domain)
    std::uint64_t lastSeenMs;
    // Slots below this count are in use; pids[k] and pidLastSeenMs[k] belong together.
    std::uint32_t pidCount;
    std::uint32_t reserved;
    std::uint32_t pids[kPidSlots];
    std::uint64_t pidLastSeenMs[kPidSlots];
    char domain[64];
    char registryName[64];
};

static_assert(offsetof(AppLayout, lastSeenMs) == 8);
static_assert(offsetof(AppLayout, pidCount) == 16);
static_assert(offsetof(AppLayout, pids) == 24);
// 24 + 16 * 4 = 88, and the times then take 16 * 8 bytes up to 216.
static_assert(offsetof(AppLayout, pidLastSeenMs) == 88);
static_assert(offsetof(AppLayout, domain) == 216);
static_assert(offsetof(AppLayout, registryName) == 280);
static_assert(sizeof(AppLayout) == 344);

// The machine-wide applications table, "/ka_ipc_registry".
struct AppsTableLayout {
    static constexpr std::uint32_t kMagic = 0x41505031; // "APP1"
    static constexpr std::uint32_t kVersion = 2;
    static constexpr std::uint32_t kRows = 64;

    RegistryTableHeader header;
    AppLayout rows[kRows];
};

static_assert(offsetof(AppsTableLayout, rows) == 56);
static_assert(sizeof(AppsTableLayout) == 22072);

} // namespace ka::ipc::detail
