#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace ka::ipc::detail {

// The row-format marker of every current table ("TMS1").
inline constexpr std::uint32_t kRowFormatMarker = 0x544D5331;

// Rows of a silent owner are stale after this long.
inline constexpr std::uint64_t kStaleAfterMs = 15000;

// The 56 bytes in front of the rows of every registry table.
struct RegistryTableHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t count;  // rows 0 to count-1 are in use
    std::uint32_t marker; // kRowFormatMarker
    pthread_mutex_t mutex;
};

static_assert(offsetof(RegistryTableHeader, count) == 8);
static_assert(offsetof(RegistryTableHeader, marker) == 12);
static_assert(offsetof(RegistryTableHeader, mutex) == 16);
static_assert(sizeof(RegistryTableHeader) == 56);

} // namespace ka::ipc::detail
