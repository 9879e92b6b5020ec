#include "ipc/OwnPid.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// 0 until read; the child of a fork forgets its parent's.
std::atomic<std::uint32_t> s_ownPid{0};

void forgetOwnPidInChild() {
    s_ownPid.store(0, std::memory_order_relaxed);
}

} // namespace

std::uint32_t OwnPid::get() {
    const std::uint32_t known = s_ownPid.load(std::memory_order_relaxed);
    if (known != 0)
        return known;
    // In place before the first value is kept, so no fork can copy one unnoticed.
    static const bool forkHookInstalled = pthread_atfork(nullptr, nullptr, &forgetOwnPidInChild) == 0;
    const auto pid = static_cast<std::uint32_t>(getpid());
    if (forkHookInstalled)
        s_ownPid.store(pid, std::memory_order_relaxed);
    return pid;
}

} // namespace ka::ipc::detail
