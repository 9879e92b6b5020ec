#pragma once

#include "ipc/RegistryTableHeader.h"

namespace ka::ipc::detail {

// One subscription of one process to one signal or queue.
struct SubscribersLayout {
    std::uint64_t key; // SubscribersRegistryTable::subscriptionHash_
    std::uint64_t lastSeenMs;
    std::uint32_t pid;
    std::uint32_t refCount;
    char domain[64];
    char object[64];
    char names[160]; // signal name, NUL, subscriber-object name, NUL
};

static_assert(offsetof(SubscribersLayout, lastSeenMs) == 8);
static_assert(offsetof(SubscribersLayout, pid) == 16);
static_assert(offsetof(SubscribersLayout, refCount) == 20);
static_assert(offsetof(SubscribersLayout, domain) == 24);
static_assert(offsetof(SubscribersLayout, object) == 88);
static_assert(offsetof(SubscribersLayout, names) == 152);
static_assert(sizeof(SubscribersLayout) == 312);

// The subscribers table of one domain, "/ka_ipc_subs_" + suffix.
struct SubscribersTableLayout {
    static constexpr std::uint32_t kMagic = 0x53554231; // "SUB1"
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kRows = 512;

    RegistryTableHeader header;
    SubscribersLayout rows[kRows];
};

static_assert(offsetof(SubscribersTableLayout, rows) == 56);
static_assert(sizeof(SubscribersTableLayout) == 159800);

} // namespace ka::ipc::detail
