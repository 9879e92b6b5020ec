#include "remote/KaRemoteAnswerNames.h"

#include "ipc/LoopPoller.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RpcAnswerTakeBack.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/KaRemoteResponseSink.h"
#include "remote/RpcCapacity.h"

#include <vector>

namespace {

using ka::ipc::detail::RpcAnswerTakeBack;

} // namespace

std::shared_ptr<KaRemoteAnswerNames> KaRemoteAnswerNames::watch(const ka::ipc::Registry& registry) {
    if (!ka::ipc::detail::ShmAccess::servesEveryAccount())
        return nullptr;
    auto names = std::make_shared<KaRemoteAnswerNames>(registry);
    ka::ipc::detail::ShmOwnObjectWatch::watch(registry.domain(), names);
    return names;
}

void KaRemoteAnswerNames::serve(const KaString& procedure) {
    std::lock_guard lock(mutex_);
    procedures_.insert(procedure);
}

bool KaRemoteAnswerNames::lookOnce() {
    std::set<KaString> procedures;
    {
        std::lock_guard lock(mutex_);
        procedures = procedures_;
    }
    std::vector<ka::ipc::detail::SubscribersRegistryTable::Subscriber> rows;
    ka::ipc::detail::SubscribersRegistryTable::listSubscribersOf(registry_.domain(), registry_.object(), "__rpc_ret__|",
                                                                 rows, kRowLimit);
    std::set<KaString> looked;
    for (const auto& row : rows) {
        const std::uint32_t pid = ka::ipc::detail::RpcResponseQueues::responseQueuePid(row.signal);
        // Only a name a served procedure answers into, of the pid its row names.
        const bool served = pid != 0 && pid == row.pid && [&] {
            for (const KaString& procedure : procedures)
                if (ka::ipc::rpcResponseQueueName(procedure, pid) == row.signal)
                    return true;
            return false;
        }();
        if (!served || !looked.insert(row.signal).second)
            continue;
        const KaString shmName = ka::ipc::detail::make_shm_name(registry_.domain(), registry_.object(), row.signal);
        if (!RpcAnswerTakeBack::heldAgainst(shmName, 0))
            continue;
        const std::uint64_t start = ka::ipc::detail::ProcessStartTime::of(pid);
        const auto caller = RpcAnswerTakeBack::liveCaller(pid, start);
        if (!caller) {
            RpcAnswerTakeBack::removeForDeadCaller(shmName, pid, start);
            continue;
        }
        if (!RpcAnswerTakeBack::heldAgainst(shmName, caller->uid))
            continue;
        const bool made = ka::ipc::withRpcQueueSlots([&](auto slots) {
            using Sink = KaRemoteResponseSink<decltype(slots)::value>;
            return RpcAnswerTakeBack::remake(shmName, Sink::layoutFor(pid), *caller, registry_.object());
        });
        // The caller looks at its held names at its next pass.
        if (made)
            ka::ipc::detail::LoopPoller::IpcWakeup::notifyPid(pid);
    }
    return false;
}
