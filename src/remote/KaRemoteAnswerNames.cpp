#include "remote/KaRemoteAnswerNames.h"

#include "ipc/LoopPoller.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RpcAnswerTakeBack.h"
#include "ipc/RpcAnswerWaiter.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/KaRemoteResponseSink.h"
#include "remote/RpcCapacity.h"

#include <map>
#include <optional>
#include <unistd.h>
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
    // Each caller the rows name, with the answer names it listens on (of the pid its row
    // names).
    std::map<std::uint32_t, std::set<KaString>> callers;
    for (const auto& row : rows) {
        const std::uint32_t pid = ka::ipc::detail::RpcResponseQueues::responseQueuePid(row.signal);
        if (pid != 0 && pid == row.pid)
            callers[pid].insert(row.signal);
    }
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const auto& [pid, listened] : callers) {
        // A row naming this process is another account's forgery: it answers itself nothing.
        if (pid != self)
            lookAtCaller_(pid, listened, procedures);
    }
    // The queues made for callers that ended go, whether or not anything answered into them.
    RpcAnswerTakeBack::letGoOfEnded(kMadeLookLimit);
    return false;
}

void KaRemoteAnswerNames::lookAtCaller_(std::uint32_t pid, const std::set<KaString>& listened,
                                        const std::set<KaString>& procedures) {
    const std::uint64_t start = ka::ipc::detail::ProcessStartTime::of(pid);
    const auto caller = RpcAnswerTakeBack::liveCaller(pid, start);
    // Whether the row's process waits for answers at all, looked at once at the first name
    // to make: any account may write a row naming any process.
    std::optional<bool> waits;
    bool made = false;
    // Every name of a served procedure the caller could answer into, listened on or not:
    // another account's entry at one it does not listen on would refuse its first call.
    for (const KaString& procedure : procedures) {
        const KaString signal = ka::ipc::rpcResponseQueueName(procedure, pid);
        const KaString shmName = ka::ipc::detail::make_shm_name(registry_.domain(), registry_.object(), signal);
        if (!RpcAnswerTakeBack::heldAgainst(shmName, caller ? caller->uid : 0))
            continue;
        if (!caller) {
            RpcAnswerTakeBack::removeForDeadCaller(shmName, pid, start);
        } else if (listened.count(signal) == 0) {
            RpcAnswerTakeBack::removeHeldAgainst(shmName, *caller, registry_.object());
        } else {
            if (!waits)
                waits = ka::ipc::detail::RpcAnswerWaiter::waitsIn(pid, registry_.domain());
            if (!*waits)
                continue;
            made |= ka::ipc::withRpcQueueSlots([&](auto slots) {
                using Sink = KaRemoteResponseSink<decltype(slots)::value>;
                return RpcAnswerTakeBack::remake(shmName, Sink::layoutFor(pid), *caller, registry_.object());
            });
        }
    }
    // The caller looks at its held names at its next pass.
    if (made)
        ka::ipc::detail::LoopPoller::IpcWakeup::notifyPid(pid);
}
