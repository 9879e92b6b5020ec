#pragma once

// Helpers for the RPC tests: the capacity setting for one scope, the shared objects of
// an RPC procedure for a test domain to unlink, and a stand-in server that answers
// requests of a procedure without arguments exactly as a test tells it.

#include "core/types/KaString.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"

#include "support/ipc_test_domain.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace ka::ipc::test {

using RpcRequest0 = RingQueue<100, std::uint64_t, std::uint32_t, KaString>;
using RpcRequest1 = RingQueue<100, std::uint64_t, std::uint32_t, KaString, KaString>;
using RpcResponse = RingQueue<100, std::uint64_t, bool, KaString, bool>;

inline std::uint32_t selfPid() {
    return static_cast<std::uint32_t>(getpid());
}

// Sets the process-wide RPC queue capacity for one scope.
class RpcCapacityScope {
public:
    explicit RpcCapacityScope(int capacity) : previous_(rpcQueueCapacityStorage_()) {
        rpcQueueCapacityStorage_() = capacity;
    }
    ~RpcCapacityScope() { rpcQueueCapacityStorage_() = previous_; }
    RpcCapacityScope(const RpcCapacityScope&) = delete;
    RpcCapacityScope& operator=(const RpcCapacityScope&) = delete;

private:
    int previous_;
};

inline KaString rpcRequestShm(const KaString& domain, const KaString& object, const KaString& method) {
    return detail::make_shm_name(domain, object, rpcRequestQueueName(method));
}

inline KaString rpcResponseShm(const KaString& domain, const KaString& object, const KaString& method,
                               std::uint32_t pid) {
    return detail::make_shm_name(domain, object, rpcResponseQueueName(method, pid));
}

// The request queue of a procedure and the response queues of the given callers, at the
// capacity in force, for the domain to unlink at the end.
inline void trackRpc(IpcTestDomain& domain, const KaString& object, const KaString& method,
                     std::initializer_list<std::uint32_t> callers) {
    domain.track(rpcRequestShm(domain.name(), object, method));
    for (const std::uint32_t pid : callers)
        domain.track(rpcResponseShm(domain.name(), object, method, pid));
}

// A raw peer for one procedure without arguments at capacity 100: it takes the requests
// off the queue when it drains (`drain` on) and answers them through `answer`.
class RawRpcPeer {
public:
    struct Request {
        std::uint64_t id;
        std::uint32_t pid;
        KaString tag;
    };
    // What to answer a request with; no value: no answer.
    struct Answer {
        bool ok = true;
        KaString error;
        bool value = true;
    };
    using Policy = std::function<std::optional<Answer>(const Request&)>;

    RawRpcPeer(const Registry& target, const KaString& method)
        : target_(target), method_(method), requests_(target_, rpcRequestQueueName(method)) {}

    // Starts draining the request queue in this process's poller.
    void serve(Policy policy) {
        policy_ = std::move(policy);
        subscription_ = requests_.connect([this](std::uint64_t id, std::uint32_t pid, const KaString& tag) {
            Request request{id, pid, tag};
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(request);
            }
            if (policy_) {
                if (auto answer = policy_(request))
                    respond(pid, id, answer->ok, answer->error, answer->value);
            }
        });
    }

    // Pushes one answer into the caller's response queue.
    bool respond(std::uint32_t pid, std::uint64_t id, bool ok, const KaString& error, bool value) {
        RpcResponse queue(target_, rpcResponseQueueName(method_, pid));
        return queue.push(id, ok, error, value);
    }

    std::vector<Request> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    RpcRequest0& requests() { return requests_; }

private:
    const Registry& target_;
    KaString method_;
    RpcRequest0 requests_;
    RpcRequest0::Subscription subscription_;
    Policy policy_;
    std::mutex mutex_;
    std::vector<Request> seen_;
};

} // namespace ka::ipc::test
