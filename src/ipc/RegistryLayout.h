/*
 * Fixes the byte layout of a domain's registry table in shared memory, a 56-byte header followed
 * by 256 rows of 640 bytes. Processes map the same bytes, so the static_asserts stop the build
 * when a checked field moves or a total size changes.
 */
#pragma once

#include "ipc/RegistryTableHeader.h"

namespace ka::ipc::detail {

// One published signal or queue of a domain.
struct RegistryLayout {
    std::uint64_t key; // fnv1a64(domain + "|" + object + "|" + signal)
    std::uint64_t typeId;
    std::uint64_t lastSeenMs;
    std::uint32_t ownerPid;
    std::uint32_t reserved;
    // The writer cuts longer texts to these sizes, while key is hashed from the uncut names.
    char shmName[64];
    char domain[64];
    char object[64];
    char signal[160];
    char typeName[256];
};

static_assert(offsetof(RegistryLayout, typeId) == 8);
static_assert(offsetof(RegistryLayout, lastSeenMs) == 16);
static_assert(offsetof(RegistryLayout, ownerPid) == 24);
static_assert(offsetof(RegistryLayout, shmName) == 32);
static_assert(offsetof(RegistryLayout, domain) == 96);
static_assert(offsetof(RegistryLayout, object) == 160);
static_assert(offsetof(RegistryLayout, signal) == 224);
static_assert(offsetof(RegistryLayout, typeName) == 384);
static_assert(sizeof(RegistryLayout) == 640);

// The registry table of one domain, "/ka_ipc_registry_" + suffix.
struct RegistryTableLayout {
    static constexpr std::uint32_t kMagic = 0x52454731; // "REG1"
    static constexpr std::uint32_t kVersion = 2;
    static constexpr std::uint32_t kRows = 256;

    RegistryTableHeader header;
    RegistryLayout rows[kRows];
};

static_assert(offsetof(RegistryTableLayout, rows) == 56);
// 56 + 256 * 640 = 163896, so nothing is padded after the rows.
static_assert(sizeof(RegistryTableLayout) == 163896);

} // namespace ka::ipc::detail
