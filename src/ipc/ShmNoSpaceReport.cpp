#include "ipc/ShmNoSpaceReport.h"

#include <atomic>

namespace ka::ipc::detail {

namespace {

constexpr LogRate::Kind kNoSpaceKind{"ka.ipc.shm", "cannot make", "no space"};

// Set at the first failure: before it, an object made forgets nothing.
std::atomic<bool> g_anyNoSpace{false};

} // namespace

bool ShmNoSpaceReport::cannotMake(const KaString& systemName, const std::string& line, LogRate::Whose whose) {
    g_anyNoSpace.store(true, std::memory_order_relaxed);
    return LogRate::process().sayOnce(kNoSpaceKind, std::string(systemName.c_str()), line, whose);
}

void ShmNoSpaceReport::made(const KaString& systemName) {
    if (!g_anyNoSpace.load(std::memory_order_relaxed))
        return;
    LogRate::process().forget(kNoSpaceKind, std::string(systemName.c_str()));
}

} // namespace ka::ipc::detail
