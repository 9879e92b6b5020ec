#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace ka::ipc {

// The first 104 bytes of every signal and queue object. Header fields are written once,
// during initialisation, and read without the lock afterwards.
struct ShmObjectHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t typeId;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

static_assert(sizeof(pthread_mutex_t) == 40, "the shared layouts hold a 40-byte pthread mutex");
static_assert(sizeof(pthread_cond_t) == 48, "the shared layouts hold a 48-byte pthread condition variable");
static_assert(offsetof(ShmObjectHeader, magic) == 0);
static_assert(offsetof(ShmObjectHeader, version) == 4);
static_assert(offsetof(ShmObjectHeader, typeId) == 8);
static_assert(offsetof(ShmObjectHeader, mutex) == 16);
static_assert(offsetof(ShmObjectHeader, condition) == 56);
static_assert(sizeof(ShmObjectHeader) == 104);

inline constexpr std::size_t kShmPayloadCapacity = 4096;

} // namespace ka::ipc
