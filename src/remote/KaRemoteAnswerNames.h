#pragma once

#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/ShmOwnObjectWatch.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

// A root server's look, at each heartbeat of its domain, at the answer-queue names of the
// callers its procedures answer: the processes the domain's subscribers table lists as
// subscribed to "__rpc_ret__|<capacity>|<procedure>|<pid>" of a procedure it serves. A name
// another account holds gets its caller's own queue when the caller runs
// (ka::ipc::detail::RpcAnswerTakeBack), and what another account left under the name of a
// caller that runs no more goes; so nothing planted at a caller's names outlives the next
// heartbeat, whether the caller calls or not. A row any account can forge only makes root
// look at one more name, and make a queue only of the account of the live process it names,
// and only for a process that waits for answers in the domain (RpcAnswerWaiter): a row that
// names a sleep, a shell or init makes nothing.
class KaRemoteAnswerNames : public ka::ipc::detail::ShmOwnObjectWatch::Watched {
public:
    // At most this many subscriber rows are looked at per heartbeat, and this many of the
    // queues made for callers (ka::ipc::detail::RpcAnswerTakeBack::letGoOfEnded).
    static constexpr std::size_t kRowLimit = 512;
    static constexpr std::size_t kMadeLookLimit = 128;

    // Watched from now on, for a root process (servesEveryAccount); null otherwise.
    static std::shared_ptr<KaRemoteAnswerNames> watch(const ka::ipc::Registry& registry);

    explicit KaRemoteAnswerNames(const ka::ipc::Registry& registry) : registry_(registry) {}

    // A procedure the object serves from now on.
    void serve(const KaString& procedure);

    bool lookOnce() override;

private:
    // The caller's names: its own queue made at those it listens on, another account's
    // entry removed from the others and from every name of a caller gone.
    void lookAtCaller_(std::uint32_t pid, const std::set<KaString>& listened, const std::set<KaString>& procedures);

    ka::ipc::Registry registry_;
    std::mutex mutex_;
    std::set<KaString> procedures_;
};
